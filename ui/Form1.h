// The main window: the input list and scan reports, the Spectra tab, SEG-Y to JP2 and JP2 to SEG-Y.
//
// Every long operation (a scan, a batch, a partial section, reading an archive's selection) runs on one
// worker thread through the same engine calls as the command-line tool; the engine's observer reaches the
// window through queued calls. While a job runs the buttons and double clicks that would start another are
// off; "Cancel" stops the job, and closing the window cancels it and waits for it.
#pragma once

#include "analysis/trace_views.h"
#include "pipelines/ConversionEngine.h"
#include "segy/SegyFile.h"
#include "segy/SegyTrace.h"
#include "ui/job_runner.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace kelpie::ui {

class processing_help;

class Form1 : public QMainWindow {
    Q_OBJECT
  public:
    // `application_directory`: where the help document, the expedition list and the codec programs are;
    // the running program's folder when empty.
    explicit Form1(QString application_directory = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // Dialogs, replaceable so that the window can be driven without a person (tests, screenshots).
    // An empty answer means the dialog was cancelled.
    std::function<QString(const QString& caption)> choose_folder;
    std::function<QStringList(const QString& title, const QString& filter)> choose_files;

    bool job_running() const { return m_job.running(); }
    const QString& application_directory() const { return m_applicationDirectory; }
    // The expedition identifiers of a list file: one a line, blank lines and surrounding blanks left out.
    static QStringList read_expedition_ids(const QString& path);

    // The input list's menu actions, after their dialogs.
    void add_segy_files(const QStringList& paths);
    void add_kelpie_files(const QStringList& paths);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Layout
    void build_menus();
    QWidget* build_main_tab();
    QWidget* build_spectra_tab();
    QWidget* build_segy_to_kelpie_tab();
    QWidget* build_kelpie_to_segy_tab();
    void connect_controls();

    // Input list and menus
    void openToolStripMenuItem_Click();
    void Choose_Jp2_Files_for_Processing();
    void Clear_Listbox();
    void Clear_Selected_File();
    void toolStripMenuItem1_Click();
    void helpToolStripMenuItem1_Click();
    void tabControl1_SelectedIndexChanged(int index);
    void refresh_kelpie_list();

    // Jobs
    bool start_job(const QString& kind, std::function<void()> work, std::function<void()> finished);
    // Runs one batch of the engine's worker pool over `inputs` into `folder` with the window's settings.
    void start_batch(
        const QString& kind, std::vector<std::string> inputs, const QString& folder,
        std::function<FileOutcome(ConversionEngine&, const std::string&, const std::string&)> convert);
    void set_job_controls_enabled(bool enabled);
    void job_ended();
    ConversionSettings settings_from_controls() const;
    void listBox_input_files_DoubleClick();
    void button_start_Click();
    void Cancel_Processing();
    void Convert_Chosen_JP2_to_SEGY();
    void listBox_kelpie_DoubleClick();
    void button7_Click();

    // What the engine reports, on the window's thread.
    friend class window_observer;
    void show_stage(const QString& stage, const QString& file);
    void show_progress(qint64 done, qint64 total);
    void show_status(const QString& text);
    void show_message(const QString& text);
    void add_problem(const QString& file, const QString& text, bool error);
    void blink();
    void set_stage_colour(QLabel* label, const char* colour);

    // Spectra tab
    void GetNextTrace();
    bool spectra_ready() const;
    void draw(const chart_view& view, const QString& note = {});
    // What the chart header adds when the band lies above the trace's frequencies.
    QString band_note() const;
    // The steps every view shares: nothing without a selected entry and an open file, the first trace read
    // when none has been, the view of the current trace under the band drawn, then with `advance` on to the
    // next trace.
    void show_view(
        const std::function<std::optional<chart_view>(const trace_samples&, const spectral_band&)>& make,
        bool filtered, bool advance);
    void button_see_single_trace_Click();
    void button_compute_single_spectra_Click();
    void button1_Click_1();
    void button3_Click();
    void button_compute_stacked_spectra_Click();
    void button4_Click();
    void button1_Click();
    bool open_spectra_file(int row);

    QString m_applicationDirectory;
    std::unique_ptr<processing_help> m_help;
    ConversionEngine m_engine; // the scans and the archive selections: `input_segy` and `jp2`
    job_runner m_job{this};
    QString m_jobKind;
    QStringList m_problems;
    int m_errors = 0;
    QString m_expeditionId;

    // Spectra tab state
    CSegyFileIn SP_segy;
    CSegyTrace SP_trace;
    bool SP_file_open = false;
    QString SP_file_name;
    std::int32_t SP_trace_number = 0;

    // Stage labels: the one running blinks.
    QTimer* m_blink = nullptr;
    QLabel* m_runningStage = nullptr;
    bool m_blinkGreen = false;

  public:
    // Controls, by their object names.
    QAction* openToolStripMenuItem = nullptr;
    QAction* exitToolStripMenuItem = nullptr;
    QAction* exitToolStripMenuItem1 = nullptr;
    QAction* toolStripMenuItem1 = nullptr;
    QLineEdit* toolStripTextBox1 = nullptr;
    QAction* helpToolStripMenuItem1 = nullptr;
    QTabWidget* tabControl1 = nullptr;
    QLabel* toolStripStatusLabel = nullptr;
    QProgressBar* toolStripProgressBar = nullptr;

    QListWidget* listBox_input_files = nullptr;
    QPushButton* button_clear_input_listbox = nullptr;
    QPushButton* button_clear_selected = nullptr;
    QCheckBox* checkBox_show_histograms = nullptr;
    QPlainTextEdit* textBox1 = nullptr;

    QPushButton* button_get_next_segy_file = nullptr;
    QLabel* label_current_segy_file = nullptr;
    QPushButton* button_see_single_trace = nullptr;
    QPushButton* button_compute_single_spectra = nullptr;
    QSpinBox* numericUpDown_lo_cut = nullptr;
    QSpinBox* numericUpDown_hi_cut = nullptr;
    QSpinBox* numericUpDown_taper = nullptr;
    QPushButton* button1 = nullptr;
    QPushButton* button3 = nullptr;
    QDoubleSpinBox* numericUpDown_SP_envelope_exponent = nullptr;
    QPushButton* button_compute_stacked_spectra = nullptr;
    QDoubleSpinBox* numericUpDown_clipping = nullptr;
    QPushButton* button4 = nullptr;
    QChartView* tChart1 = nullptr;
    QLineSeries* fastLine1 = nullptr;
    QLineSeries* fastLine2 = nullptr;
    QValueAxis* m_leftAxis = nullptr;
    QValueAxis* m_bottomAxis = nullptr;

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
