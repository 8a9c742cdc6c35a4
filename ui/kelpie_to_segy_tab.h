// The "Convert Kelpie to SEGY" tab: the archives of the input list, the details of the one chosen, the
// batch that converts them all back to SEG-Y, and a partial section of one archive by trace range or time
// window.
#pragma once

#include "ui/window_state.h"

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace kelpie::ui {

class kelpie_to_segy_tab : public QWidget, public settings_source {
    Q_OBJECT
  public:
    // `input_files`: the Main tab's input list, whose archives this tab lists.
    kelpie_to_segy_tab(window_state& state, const QListWidget& input_files, QWidget* parent = nullptr);

    // The selection and the amplitude option.
    void read_settings(ConversionSettings& settings) const override;
    // Entering the tab: the list becomes the input list's entries that carry the metadata box, in order.
    void tabControl1_Enter();

  private:
    void Convert_Chosen_JP2_to_SEGY();
    void listBox_kelpie_DoubleClick();
    void button7_Click();
    void set_job_controls_enabled(bool enabled);

    window_state& m_state;
    const QListWidget& listBox_input_files;

    QListWidget* listBox_kelpie = nullptr;
    QPlainTextEdit* textBox2 = nullptr;
    QPushButton* button2 = nullptr;
    QDateTimeEdit* dateTimePicker_min = nullptr;
    QDateTimeEdit* dateTimePicker_max = nullptr;
    QSpinBox* numericUpDown_start_trace = nullptr;
    QSpinBox* numericUpDown_end_trace = nullptr;
    QPushButton* button7 = nullptr;
    QCheckBox* checkBox_flip_amplitudes = nullptr;
};

} // namespace kelpie::ui
