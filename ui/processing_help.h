// The help window: the user guide beside the program in an HTML view, with back, forward and "Dismiss".
// It has no close button: it hides on "Dismiss" or the main window's "Help" and keeps its page.
#pragma once

#include <QWidget>

class QPushButton;
class QTextBrowser;

namespace kelpie::ui {

class processing_help : public QWidget {
    Q_OBJECT
  public:
    processing_help(const QString& directory, const QString& document, const QString& title,
                    QWidget* parent = nullptr);

    // The document shown: directory + document, with one separator between them.
    QString helpdoc;
    QTextBrowser* webBrowser1 = nullptr;
    QPushButton* button1 = nullptr;
    QPushButton* button2 = nullptr;
    QPushButton* button3 = nullptr;
};

} // namespace kelpie::ui
