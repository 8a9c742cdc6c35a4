/*
 * Builds the help window around a QTextBrowser that loads the document from a local file path. The
 * back and forward buttons drive the browser's history and are enabled by its availability
 * signals. "Dismiss" only hides the window, so the page and its history are kept.
 */
#include "processing_help.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace kelpie::ui {

namespace {

// directory + document, with one separator between them.
QString document_path(const QString& directory, const QString& document) {
    // For example, "C:\app\" with "help.htm" is joined as it stands, and "/opt/app" gets a slash,
    // giving "/opt/app/help.htm". An empty directory leaves the bare document name.
    if (directory.isEmpty() || directory.endsWith('/') || directory.endsWith('\\'))
        return directory + document;
    return directory + '/' + document;
}

} // namespace

processing_help::processing_help(const QString& directory, const QString& document, const QString& title,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("processing_help");
    setWindowTitle("Help : " + title);
    helpdoc = document_path(directory, document);

    button1 = new QPushButton("<<", this);
    button1->setObjectName("button1");
    button2 = new QPushButton(">>", this);
    button2->setObjectName("button2");
    button3 = new QPushButton("Dismiss", this);
    button3->setObjectName("button3");
    webBrowser1 = new QTextBrowser(this);
    webBrowser1->setObjectName("webBrowser1");
    // External links open in the system's browser instead of replacing the help page.
    webBrowser1->setOpenExternalLinks(true);
    webBrowser1->setMinimumSize(20, 20);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button1);
    buttons->addWidget(button2);
    buttons->addStretch(1);
    buttons->addWidget(button3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(webBrowser1, 1);

    connect(button1, &QPushButton::clicked, webBrowser1, &QTextBrowser::backward);
    connect(button2, &QPushButton::clicked, webBrowser1, &QTextBrowser::forward);
    connect(webBrowser1, &QTextBrowser::backwardAvailable, button1, &QPushButton::setEnabled);
    connect(webBrowser1, &QTextBrowser::forwardAvailable, button2, &QPushButton::setEnabled);
    connect(button3, &QPushButton::clicked, this, &QWidget::hide);
    // Both arrows start disabled because the history is empty; the browser's signals enable them
    // once there is a page to return to.
    button1->setEnabled(false);
    button2->setEnabled(false);

    // The document is loaded after the connections, so the availability signals emitted by the
    // load reach the buttons.
    webBrowser1->setSource(QUrl::fromLocalFile(helpdoc));
    // About 630 x 620 at the design font; the layout grows with the font.
    resize(fontMetrics().averageCharWidth() * 105, fontMetrics().height() * 46);
}

} // namespace kelpie::ui
