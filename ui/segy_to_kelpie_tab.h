// The "Convert SEGY to Kelpie" tab: the expedition's details, the compression and processing settings, and
// the batch that converts every SEG-Y entry of the input list, with a label per stage that blinks while its
// stage runs.
#pragma once

#include "ui/trace_analysis_tab.h"
#include "ui/window_state.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace kelpie::ui {

class segy_to_kelpie_tab : public QWidget, public settings_source {
    Q_OBJECT
  public:
    // `input_files`: the Main tab's input list, which the batch converts. The expedition list is read from
    // "expeditions.txt" in `application_directory`.
    segy_to_kelpie_tab(window_state& state, QListWidget& input_files, const QString& application_directory,
                       QWidget* parent = nullptr);

    void read_settings(ConversionSettings& settings) const override;
    // Entering the tab: the Spectra tab's band, exponent and clipping become this tab's.
    void take_spectra_settings(const spectra_settings& settings);
    void set_clipping(double percent);
    // Checks or unchecks "Create Rejected Energy SEGY File" and shows or hides its stage label with it;
    // true when it is now checked.
    bool toggle_noise_file();

  signals:
    // The clipping factor changed.
    void clipping_changed(double percent);

  private:
    void button_start_Click();
    void Cancel_Processing();
    void set_job_controls_enabled(bool enabled);
    void show_stage(Stage stage, const QString& file);
    void stages_ended(bool cancelled);
    void blink();

    window_state& m_state;
    QListWidget& listBox_input_files;
    QString m_expeditionId;

    // Stage labels: the one running blinks.
    QTimer* m_blink = nullptr;
    QLabel* m_runningStage = nullptr;
    bool m_blinkGreen = false;

    QComboBox* comboBox1 = nullptr;
    QPlainTextEdit* text_expedition_comments = nullptr;
    QComboBox* comboBox_data_type = nullptr;
    QComboBox* comboBox_instrument_type = nullptr;
    QPlainTextEdit* text_instrument_comments = nullptr;
    QLineEdit* text_scientist = nullptr;
    QCheckBox* checkBox_auto_file_name = nullptr;
    QPushButton* button_start = nullptr;
    QPushButton* button_cancel = nullptr;
    QSpinBox* numericUpDown_bits_per_sample = nullptr;
    QLabel* label_calculated_bits_sample = nullptr;
    QSpinBox* numericUpDown_prescribed_compression_ratio = nullptr;
    QSpinBox* numericUpDown_quality_layers = nullptr;
    QCheckBox* checkBox_prefilter_trace = nullptr;
    QSpinBox* numericUpDownLoEnd = nullptr;
    QSpinBox* numericUpDownHiEnd = nullptr;
    QSpinBox* numericUpDown_taper2 = nullptr;
    QDoubleSpinBox* numericUpDown_envelope_ratio = nullptr;
    QDoubleSpinBox* numericUpDown_SEGY_clipping = nullptr;
    QCheckBox* checkBox_calculate_envelope = nullptr;
    QCheckBox* checkBox_half_wave_rectified = nullptr;
    QCheckBox* checkBox_reversible = nullptr;
    QCheckBox* checkBox_make_local_copy = nullptr;
    QCheckBox* checkBox_create_thumbnail = nullptr;
    QCheckBox* checkBox1 = nullptr;
    QLabel* label_input_file = nullptr;
    QLabel* label_prescan = nullptr;
    QLabel* label_transcribe = nullptr;
    QLabel* label_convert_to_jpeg2000 = nullptr;
    QLabel* label_calculate_RMS_error = nullptr;
};

} // namespace kelpie::ui
