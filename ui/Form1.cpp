/*
 * The main window builds a menu bar, four tabs and a status strip, and ties them to a shared
 * window_state that holds the file dialogs, settings sources, engine and job status. The main
 * tab's input file list is handed to the other three tabs, so all of them work on the same files.
 * Menu actions add files through the main tab, toggle the noise file on the SEGY-to-Kelpie tab, or
 * show and hide help. Status, progress, messages and job completion reach the status strip and
 * non-modal message boxes through m_state signals, and clipping values are passed between the
 * spectra and SEGY-to-Kelpie tabs. Any running job is cancelled and awaited on close and on
 * destruction.
 */
#include "Form1.h"

#include "controls.h"
#include "kelpie_to_segy_tab.h"
#include "main_tab.h"
#include "processing_help.h"
#include "segy_to_kelpie_tab.h"
#include "trace_analysis_tab.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QWidgetAction>

namespace kelpie::ui {

namespace {

// The tabs by index, as the tab-change handler tells them apart.
constexpr int kSpectraTab = 1;
constexpr int kSegyToKelpieTab = 2;
constexpr int kKelpieToSegyTab = 3;

} // namespace

// An empty application_directory falls back to the executable's directory. The result is used for
// the PATH entry, the help view and the SEGY-to-Kelpie tab.
Form1::Form1(QString application_directory, QWidget* parent)
    : QMainWindow(parent),
      m_applicationDirectory(application_directory.isEmpty() ? QCoreApplication::applicationDirPath()
                                                             : std::move(application_directory)) {
    setObjectName("Form1");
    setWindowTitle("Kelpie March 2016 Windows 7 and Up");
    // The dialogs are stored in the shared state as callables, so code holding only m_state can
    // still open dialogs parented to this window.
    m_state.dialogs.choose_folder = [this](const QString& caption) {
        return QFileDialog::getExistingDirectory(this, caption);
    };
    m_state.dialogs.choose_files = [this](const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileNames(this, title, QString(), filter);
    };

    // The menu actions must exist before the connect calls below use them.
    build_menus();
    // The main tab is created first because the other tabs take a reference to its input file
    // list.
    m_main = new main_tab(m_state);
    QListWidget& input_files = m_main->input_files();
    m_spectra = new trace_analysis_tab(input_files);
    m_segyToKelpie = new segy_to_kelpie_tab(m_state, input_files, m_applicationDirectory);
    m_kelpieToSegy = new kelpie_to_segy_tab(m_state, input_files);
    // Only the three conversion and analysis tabs are registered as settings sources; the main tab
    // is not.
    m_state.add_settings_source(*m_spectra);
    m_state.add_settings_source(*m_segyToKelpie);
    m_state.add_settings_source(*m_kelpieToSegy);
    // The order of addTab sets the indices that kSpectraTab, kSegyToKelpieTab and kKelpieToSegyTab
    // expect.
    tabControl1 = named(new QTabWidget(this), "tabControl1");
    tabControl1->addTab(m_main, "Main");
    tabControl1->addTab(m_spectra, "Spectra");
    tabControl1->addTab(m_segyToKelpie, "Convert SEGY to Kelpie");
    tabControl1->addTab(m_kelpieToSegy, "Convert Kelpie to SEGY");
    tabControl1->setCurrentIndex(0);
    setCentralWidget(tabControl1);
    build_status_strip();

    // Codec programs started by name are looked for beside the program first.
    const QByteArray path = qgetenv("PATH");
    // The directory is prepended: with "/opt/k" and PATH "/usr/bin" the result is
    // "/opt/k:/usr/bin". An empty PATH gives just "/opt/k", with no separator.
    qputenv("PATH", QFile::encodeName(m_applicationDirectory) + (path.isEmpty() ? QByteArray() : ":" + path));

    m_help = std::make_unique<processing_help>(m_applicationDirectory, "Kelpie.htm", "Kelpie Version 1.0");
    // The engine gets its settings only after all three settings sources have been added.
    m_state.engine().settings = m_state.settings();

    connect(openToolStripMenuItem, &QAction::triggered, this, &Form1::openToolStripMenuItem_Click);
    connect(exitToolStripMenuItem, &QAction::triggered, this, &Form1::Choose_Jp2_Files_for_Processing);
    connect(exitToolStripMenuItem1, &QAction::triggered, this, &QWidget::close);
    connect(toolStripMenuItem1, &QAction::triggered, this, &Form1::toolStripMenuItem1_Click);
    connect(helpToolStripMenuItem1, &QAction::triggered, this, &Form1::helpToolStripMenuItem1_Click);
    connect(tabControl1, &QTabWidget::currentChanged, this, &Form1::tabControl1_SelectedIndexChanged);
    connect(m_spectra, &trace_analysis_tab::clipping_changed, this,
            &Form1::numericUpDown_clipping_ValueChanged);
    connect(m_segyToKelpie, &segy_to_kelpie_tab::clipping_changed, this,
            &Form1::numericUpDown_SEGY_clipping_ValueChanged);
    connect(&m_state, &window_state::status_changed, toolStripStatusLabel, &QLabel::setText);
    // Progress values land in the bar's 0 to 100 range set in build_status_strip.
    connect(&m_state, &window_state::progress_changed, toolStripProgressBar, &QProgressBar::setValue);
    connect(&m_state, &window_state::message_posted, this, &Form1::show_message);
    // At the end of a job the bar returns to zero and any problems collected during the job are
    // shown.
    connect(&m_state, &window_state::job_finished, this, [this] {
        toolStripProgressBar->setValue(0);
        show_problems();
    });

    // The size is in font units, 156 average characters by 47 lines, so it scales with the font.
    const int em = fontMetrics().averageCharWidth();
    resize(em * 156, fontMetrics().height() * 47);
}

Form1::~Form1() {
    // A running job's work may still report to the tabs: it ends while they are there.
    m_state.cancel();
    m_state.wait();
}

// The wait blocks until the job ends, so no job outlives the window's tabs.
void Form1::closeEvent(QCloseEvent* event) {
    if (m_state.job_running()) {
        m_state.show_status("Cancelling ...");
        m_state.cancel();
        m_state.wait();
    }
    m_help->hide();
    QMainWindow::closeEvent(event);
}

void Form1::build_menus() {
    auto* bar = named(new QMenuBar(this), "menuStrip1");
    auto* file = named(bar->addMenu("File"), "fileToolStripMenuItem");
    openToolStripMenuItem = named(file->addAction("Open SEGY Files"), "openToolStripMenuItem");
    exitToolStripMenuItem = named(file->addAction("OPEN Kelpie Files"), "exitToolStripMenuItem");
    exitToolStripMenuItem1 = named(file->addAction("Exit"), "exitToolStripMenuItem1");
    auto* advanced = named(bar->addMenu("Advanced"), "helpToolStripMenuItem");
    toolStripMenuItem1 = named(advanced->addAction("Enable SEGY Noise File"), "toolStripMenuItem1");
    auto* options = named(advanced->addMenu("Compressor Options"), "toolStripMenuItem2");
    // A text field that no operation reads yet.
    auto* text = named(new QLineEdit(options), "toolStripTextBox1");
    text->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    auto* field = new QWidgetAction(options);
    field->setDefaultWidget(text);
    options->addAction(field);
    helpToolStripMenuItem1 = named(bar->addAction("Help"), "helpToolStripMenuItem1");
    setMenuBar(bar);
}

void Form1::build_status_strip() {
    auto* status = named(new QStatusBar(this), "statusStrip1");
    toolStripStatusLabel = named(new QLabel(status), "toolStripStatusLabel");
    toolStripStatusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    toolStripProgressBar = named(new QProgressBar(status), "toolStripProgressBar");
    toolStripProgressBar->setRange(0, 100);
    toolStripProgressBar->setValue(0);
    toolStripProgressBar->setTextVisible(false);
    toolStripProgressBar->setMaximumWidth(fontMetrics().averageCharWidth() * 17);
    status->addWidget(toolStripStatusLabel, 1);
    status->addPermanentWidget(toolStripProgressBar);
    setStatusBar(status);
}

void Form1::openToolStripMenuItem_Click() {
    m_main->add_segy_files(
        m_state.dialogs.choose_files("Open Segy Files", "SEGY Files (*.sgy);;All Files (*)"));
}

void Form1::Choose_Jp2_Files_for_Processing() {
    m_main->add_kelpie_files(
        m_state.dialogs.choose_files("Open Kelpie Files", "Kelpie Files (*.jp2);;All Files (*)"));
}

void Form1::toolStripMenuItem1_Click() {
    // toggle_noise_file returns the new state. The label then names what the next click will do.
    const bool on = m_segyToKelpie->toggle_noise_file();
    toolStripMenuItem1->setText(on ? "Disable SEGY Noise File" : "Enable SEGY Noise File");
}

void Form1::helpToolStripMenuItem1_Click() {
    m_help->setVisible(!m_help->isVisible());
}

void Form1::tabControl1_SelectedIndexChanged(int index) {
    // The spectra file is closed on every tab change. When the spectra tab itself is entered,
    // enter() runs after the close.
    m_spectra->close_file();
    if (index == kSpectraTab)
        m_spectra->enter();
    else if (index == kSegyToKelpieTab)
        m_segyToKelpie->take_spectra_settings(m_spectra->current_settings());
    else if (index == kKelpieToSegyTab)
        m_kelpieToSegy->tabControl1_Enter();
}

void Form1::numericUpDown_clipping_ValueChanged(double percent) {
    // A clipping change on the spectra tab is passed on to the SEGY-to-Kelpie tab. The spectra
    // view is refreshed only while it is the visible tab.
    m_segyToKelpie->set_clipping(percent);
    if (tabControl1->currentIndex() == kSpectraTab)
        m_spectra->button4_Click();
}

void Form1::numericUpDown_SEGY_clipping_ValueChanged(double percent) {
    // This direction only sets the value and triggers no refresh.
    m_spectra->set_clipping(percent);
}

void Form1::show_message(const QString& text) {
    // The box is non-modal and deletes itself when closed, so several messages can be open at once
    // without blocking a running job.
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName("message");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void Form1::show_problems() {
    // A job with no problems shows nothing. If any error was counted the box is a warning titled
    // as a failed conversion; otherwise it is an information box of notes, one problem per line.
    if (m_state.problems().isEmpty())
        return;
    const bool errors = m_state.errors() > 0;
    const QString title = errors ? "Some files were not converted" : "Notes";
    auto* box = new QMessageBox(errors ? QMessageBox::Warning : QMessageBox::Information, title,
                                m_state.problems().join('\n'), QMessageBox::Ok, this);
    box->setObjectName("problems");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

} // namespace kelpie::ui
