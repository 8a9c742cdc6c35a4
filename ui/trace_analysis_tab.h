// The "Spectra" tab: the traces of one SEG-Y file of the input list, one at a time, as a time series, an
// amplitude spectrum, the band filter's response, filtered against raw, and filtered envelopes.
//
// It reads the file with a reader of its own, so it never shares a file position or a trace buffer with a
// scan or a conversion. Everything runs on the window's thread; a view draws nothing unless an entry of
// the input list is selected and a file is open.
#pragma once

#include "analysis/trace_views.h"
#include "pipelines/ConversionEngine.h"
#include "segy/SegyFile.h"
#include "segy/SegyTrace.h"
#include "ui/window_state.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QChartView;
class QDoubleSpinBox;
class QLabel;
class QLineSeries;
class QListWidget;
class QPushButton;
class QSpinBox;
class QValueAxis;

namespace kelpie::ui {

// What the conversion tab takes over from this tab each time it is entered.
struct spectra_settings {
    double clipping_percent = 100.0;
    double envelope_exponent = 0.6;
    int taper_hz = 300;
    int lo_hz = 800;
    int hi_hz = 50000;
};

class trace_analysis_tab : public QWidget, public settings_source {
    Q_OBJECT
  public:
    // `input_files`: the Main tab's input list, whose selected SEG-Y entry this tab shows.
    explicit trace_analysis_tab(QListWidget& input_files, QWidget* parent = nullptr);

    // The band, which the rejected-energy file uses too.
    void read_settings(ConversionSettings& settings) const override;
    spectra_settings current_settings() const;
    void set_clipping(double percent);

    // Entering the tab: opens the selected entry of the input list, or the first SEG-Y entry below it, and
    // shows its first trace.
    void enter();
    // Any change of tab closes the file.
    void close_file();

    // "Show Clipped  Filtered Trace Envelope": draws the current trace's and moves on to the next trace.
    void button4_Click();

  signals:
    // "Clip Above (%)" changed.
    void clipping_changed(double percent);

  private:
    bool open_spectra_file(int row);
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
    void button1_Click();

    QListWidget& listBox_input_files;
    CSegyFileIn SP_segy;
    CSegyTrace SP_trace;
    bool SP_file_open = false;
    QString SP_file_name;
    std::int32_t SP_trace_number = 0;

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
};

} // namespace kelpie::ui
