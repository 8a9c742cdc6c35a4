// The main window's frame: the menus, the four tabs and the status strip, over the state the tabs share.
//
// Each tab is a class of its own (main_tab, trace_analysis_tab, segy_to_kelpie_tab, kelpie_to_segy_tab); the
// frame builds them, hands them the shared window_state, and couples them where one tab's controls act on
// another's: the clipping fields mirror each other, entering a tab takes over what the others hold, and the
// noise-file menu drives the conversion tab. Every long operation runs as one job of the shared state; while
// it runs the buttons and double clicks that would start another are off. "Cancel" stops the job, and
// closing the window cancels it and waits for it.
#pragma once

#include "ui/window_state.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QAction;
class QLabel;
class QProgressBar;
class QTabWidget;

namespace kelpie::ui {

class kelpie_to_segy_tab;
class main_tab;
class processing_help;
class segy_to_kelpie_tab;
class trace_analysis_tab;

class Form1 : public QMainWindow {
    Q_OBJECT
  public:
    // `application_directory`: where the help document, the expedition list and the codec programs are;
    // the running program's folder when empty.
    explicit Form1(QString application_directory = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // The file and folder dialogs that the menus and tabs ask.
    window_dialogs& dialogs() { return m_state.dialogs; }
    bool job_running() const { return m_state.job_running(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menus();
    void build_status_strip();
    void openToolStripMenuItem_Click();
    void Choose_Jp2_Files_for_Processing();
    void toolStripMenuItem1_Click();
    void helpToolStripMenuItem1_Click();
    void tabControl1_SelectedIndexChanged(int index);
    void numericUpDown_clipping_ValueChanged(double percent);
    void numericUpDown_SEGY_clipping_ValueChanged(double percent);
    void show_message(const QString& text);
    void show_problems();

    QString m_applicationDirectory;
    window_state m_state;
    std::unique_ptr<processing_help> m_help;

    main_tab* m_main = nullptr;
    trace_analysis_tab* m_spectra = nullptr;
    segy_to_kelpie_tab* m_segyToKelpie = nullptr;
    kelpie_to_segy_tab* m_kelpieToSegy = nullptr;

    QAction* openToolStripMenuItem = nullptr;
    QAction* exitToolStripMenuItem = nullptr;
    QAction* exitToolStripMenuItem1 = nullptr;
    QAction* toolStripMenuItem1 = nullptr;
    QAction* helpToolStripMenuItem1 = nullptr;
    QTabWidget* tabControl1 = nullptr;
    QLabel* toolStripStatusLabel = nullptr;
    QProgressBar* toolStripProgressBar = nullptr;
};

} // namespace kelpie::ui
