// The "Main" tab: the input list, which the other tabs read too, and the scan report of an entry.
//
// A double click on an entry scans it on the window's engine, as a job; the report fills the text box and,
// when asked for, the amplitude histogram of a SEG-Y file opens in a window of its own.
#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kelpie::ui {

class window_state;

class main_tab : public QWidget {
    Q_OBJECT
  public:
    explicit main_tab(window_state& state, QWidget* parent = nullptr);

    // Full paths, in the order added, duplicates allowed; SEG-Y files and archives alike.
    QListWidget& input_files() { return *listBox_input_files; }
    // The menu actions, after their dialogs: SEG-Y files go in unchecked, archives only when they carry
    // the metadata box.
    void add_segy_files(const QStringList& paths);
    void add_kelpie_files(const QStringList& paths);

  private:
    void Clear_Listbox();
    void Clear_Selected_File();
    void listBox_input_files_DoubleClick();

    window_state& m_state;
    QListWidget* listBox_input_files = nullptr;
    QPushButton* button_clear_input_listbox = nullptr;
    QPushButton* button_clear_selected = nullptr;
    QCheckBox* checkBox_show_histograms = nullptr;
    QPlainTextEdit* textBox1 = nullptr;
};

} // namespace kelpie::ui
