/*
 * Builds the tab for inspecting one SEG-Y file trace by trace. The Get Next button and enter pick
 * a SEG-Y entry from the shared input list and open it into SP_segy. GetNextTrace reads traces
 * into SP_trace, and the trace, spectrum, filter and envelope buttons turn that trace into a
 * chart_view for draw. SP_file_open and SP_trace_number are the shared state: a file must be
 * opened first, and every button except See Next Trace also needs the list's current entry
 * selected. The band, exponent and clipping controls are offered to other code through
 * read_settings, current_settings and clipping_changed.
 */
#include "trace_analysis_tab.h"

#include "controls.h"

#include <QChart>
#include <QChartView>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelpie::ui {

trace_analysis_tab::trace_analysis_tab(QListWidget& input_files, QWidget* parent)
    : QWidget(parent), listBox_input_files(input_files) {
    setObjectName("tabPage3");
    button_get_next_segy_file = button(this, "button_get_next_segy_file", "Get Next SEGY File");
    label_current_segy_file =
        named(new QLabel("Current SEGY File is unset", this), "label_current_segy_file");
    label_current_segy_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    button_see_single_trace = button(this, "button_see_single_trace", "See Next Trace");
    button_compute_single_spectra =
        two_line_button(this, "button_compute_single_spectra", "Compute Single Spectra");
    // Low cut may be 0, while high cut and taper have a minimum of 1.
    numericUpDown_lo_cut = int_field(this, "numericUpDown_lo_cut", 0, 1000000000, 800);
    numericUpDown_hi_cut = int_field(this, "numericUpDown_hi_cut", 1, 1000000000, 50000);
    numericUpDown_taper = int_field(this, "numericUpDown_taper", 1, 1000000000, 300);
    button1 = two_line_button(this, "button1", "Compute Filter Spectral Response");
    button3 = two_line_button(this, "button3", "Show Filtered and Unfilterd Traces");
    numericUpDown_SP_envelope_exponent =
        decimal_field(this, "numericUpDown_SP_envelope_exponent", 0.25, 1.0, 0.05, 2, 0.60);
    button_compute_stacked_spectra =
        two_line_button(this, "button_compute_stacked_spectra", "Show Filtered Trace Envelope");
    numericUpDown_clipping = decimal_field(this, "numericUpDown_clipping", 1.0, 100.0, 1.0, 3, 100.0);
    button4 = two_line_button(this, "button4", "Show Clipped  Filtered Trace Envelope");

    auto* column = new QVBoxLayout;
    auto labelled = [&](const char* text, QWidget* field) {
        column->addSpacing(fontMetrics().height() / 2);
        column->addWidget(new QLabel(text, this));
        column->addWidget(field);
    };
    column->addWidget(button_see_single_trace);
    column->addWidget(button_compute_single_spectra);
    labelled("Low Cut (Hz)", numericUpDown_lo_cut);
    labelled("High Cut (Hz)", numericUpDown_hi_cut);
    labelled("Taper (Hz)", numericUpDown_taper);
    column->addWidget(button1);
    column->addWidget(button3);
    labelled("Envelope Exponent", numericUpDown_SP_envelope_exponent);
    column->addWidget(button_compute_stacked_spectra);
    labelled("Clip Above (%)", numericUpDown_clipping);
    column->addWidget(button4);
    column->addStretch(1);

    auto* chart = new QChart;
    chart->setTitle("Blank Title");
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    chart->setBackgroundBrush(Qt::transparent);
    // fastLine1 draws the first series of each chart_view and fastLine2 the second.
    fastLine1 = new QLineSeries;
    fastLine1->setObjectName("fastLine1");
    fastLine1->setColor(QColor(68, 102, 163));
    fastLine2 = new QLineSeries;
    fastLine2->setObjectName("fastLine2");
    fastLine2->setColor(QColor(243, 156, 53));
    chart->addSeries(fastLine1);
    chart->addSeries(fastLine2);
    // Both series attach to the same two axes, so they always share one scale.
    m_leftAxis = new QValueAxis;
    m_leftAxis->setTitleText("Amplitude");
    m_bottomAxis = new QValueAxis;
    m_bottomAxis->setTitleText("Time (sec)");
    chart->addAxis(m_leftAxis, Qt::AlignLeft);
    chart->addAxis(m_bottomAxis, Qt::AlignBottom);
    for (QLineSeries* line : {fastLine1, fastLine2}) {
        line->attachAxis(m_leftAxis);
        line->attachAxis(m_bottomAxis);
    }
    tChart1 = named(new QChartView(chart, this), "tChart1");
    tChart1->setRenderHint(QPainter::Antialiasing);
    // Drag a rectangle to zoom in; a right click zooms out again.
    tChart1->setRubberBand(QChartView::RectangleRubberBand);
    tChart1->setToolTip("Drag a rectangle to zoom in, right click to zoom out");
    auto* panel = named(new QFrame(this), "panel2");
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(tChart1);

    auto* top = new QHBoxLayout;
    top->addWidget(button_get_next_segy_file);
    top->addWidget(label_current_segy_file, 1);
    auto* body = new QHBoxLayout;
    body->addLayout(column);
    body->addWidget(panel, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(body, 1);
    // The column is as wide as its widest button needs, the chart takes the rest.
    for (QPushButton* b : {button_see_single_trace, button_compute_single_spectra, button1, button3,
                           button_compute_stacked_spectra, button4})
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The Get Next SEGY File button is wired to button1_Click; button1 itself is wired to
    // button1_Click_1.
    connect(button_get_next_segy_file, &QPushButton::clicked, this, &trace_analysis_tab::button1_Click);
    connect(button_see_single_trace, &QPushButton::clicked, this,
            &trace_analysis_tab::button_see_single_trace_Click);
    connect(button_compute_single_spectra, &QPushButton::clicked, this,
            &trace_analysis_tab::button_compute_single_spectra_Click);
    connect(button1, &QPushButton::clicked, this, &trace_analysis_tab::button1_Click_1);
    connect(button3, &QPushButton::clicked, this, &trace_analysis_tab::button3_Click);
    connect(button_compute_stacked_spectra, &QPushButton::clicked, this,
            &trace_analysis_tab::button_compute_stacked_spectra_Click);
    connect(button4, &QPushButton::clicked, this, &trace_analysis_tab::button4_Click);
    // Signal-to-signal connection: every change here is re-emitted as this tab's clipping_changed.
    connect(numericUpDown_clipping, &QDoubleSpinBox::valueChanged, this,
            &trace_analysis_tab::clipping_changed);
    // Each exponent change redraws the envelope view at once. Because that view advances
    // afterwards, stepping the exponent also steps through the traces.
    connect(numericUpDown_SP_envelope_exponent, &QDoubleSpinBox::valueChanged, this,
            &trace_analysis_tab::button_compute_stacked_spectra_Click);
}

// Fills only the three spectra band fields and leaves the other fields as the caller set them.
void trace_analysis_tab::read_settings(ConversionSettings& c) const {
    c.spectra_lo_hz = numericUpDown_lo_cut->value();
    c.spectra_hi_hz = numericUpDown_hi_cut->value();
    c.spectra_taper_hz = numericUpDown_taper->value();
}

// The five values the conversion tab's take_spectra_settings copies in.
spectra_settings trace_analysis_tab::current_settings() const {
    spectra_settings c;
    c.clipping_percent = numericUpDown_clipping->value();
    c.envelope_exponent = numericUpDown_SP_envelope_exponent->value();
    c.taper_hz = numericUpDown_taper->value();
    c.lo_hz = numericUpDown_lo_cut->value();
    c.hi_hz = numericUpDown_hi_cut->value();
    return c;
}

void trace_analysis_tab::set_clipping(double percent) {
    numericUpDown_clipping->setValue(percent);
}

void trace_analysis_tab::close_file() {
    // The flag stops a second Close on a file already closed.
    if (SP_file_open) {
        SP_segy.Close();
        SP_file_open = false;
    }
}

// Starts at the current row if it is selected, otherwise at row 0, and searches forward for a
// SEG-Y entry. For example, with [a.zip, b.sgy] and nothing selected, row 0 is passed over and
// b.sgy opens. If no SEG-Y entry is found before the end, row 0 is selected and nothing is opened.
void trace_analysis_tab::enter() {
    if (listBox_input_files.count() == 0)
        return;
    int row = listBox_input_files.currentRow();
    if (row < 0 || !listBox_input_files.currentItem()->isSelected())
        row = 0;
    while (!isSEGY(s(listBox_input_files.item(row)->text()))) {
        if (row + 1 >= listBox_input_files.count()) {
            listBox_input_files.setCurrentRow(0);
            return;
        }
        ++row;
    }
    listBox_input_files.setCurrentRow(row);
    if (open_spectra_file(row)) {
        // Trace 0 is read and drawn, and the counter then moves on to 1.
        SP_trace_number = 0;
        button_see_single_trace_Click();
    }
}

bool trace_analysis_tab::open_spectra_file(int row) {
    SP_file_name = listBox_input_files.item(row)->text();
    // On failure, the label shows the file name and, if the layout reports one, its error;
    // SP_file_open is not set here.
    if (!SP_segy.Open(s(SP_file_name))) {
        // Nothing to show from a file that does not open; say why instead of drawing stale traces.
        label_current_segy_file->setText(
            SP_file_name + ": cannot be opened" +
            (SP_segy.GetLayout().error.empty() ? QString() : ": " + q(SP_segy.GetLayout().error)));
        SP_segy.Close();
        return false;
    }
    SP_file_open = true;
    // Sizes the trace buffer to the file's samples per trace before any Read.
    SP_trace.SetN(SP_segy.GetSamples());
    label_current_segy_file->setText(SP_file_name);
    return true;
}

// Reads the trace at SP_trace_number, then advances unless it is the last. With m_nTraces 3, the
// calls read traces 0, 1, 2, 2, …, so repeated calls at the end keep re-reading the last trace.
void trace_analysis_tab::GetNextTrace() {
    SP_segy.Read(SP_trace, SP_trace_number);
    if (SP_trace_number < SP_segy.m_nTraces - 1)
        ++SP_trace_number;
}

// Deselecting the entry in the list turns the analysis buttons off without closing the file.
bool trace_analysis_tab::spectra_ready() const {
    const QListWidgetItem* item = listBox_input_files.currentItem();
    return SP_file_open && item && item->isSelected();
}

void trace_analysis_tab::draw(const chart_view& view, const QString& note) {
    fastLine1->clear();
    fastLine2->clear();
    tChart1->chart()->setTitle(q(chart_header(s(SP_file_name), SP_trace_number)));
    m_leftAxis->setTitleText(q(std::string(view.left_title)));
    m_bottomAxis->setTitleText(q(std::string(view.bottom_title)));
    // The bounds start at +inf and -inf, and only finite points move them. Non-finite points are
    // still added to the series. If no point is finite, xmin > xmax and the axis ranges are left
    // unchanged.
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    for (auto [line, series] : {std::pair{fastLine1, &view.first}, std::pair{fastLine2, &view.second}}) {
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(series->x.size()));
        for (std::size_t i = 0; i < series->x.size(); ++i) {
            const double x = series->x[i], y = series->y[i];
            points.append(QPointF(x, y));
            if (std::isfinite(x)) {
                xmin = std::min(xmin, x);
                xmax = std::max(xmax, x);
            }
            if (std::isfinite(y)) {
                ymin = std::min(ymin, y);
                ymax = std::max(ymax, y);
            }
        }
        line->replace(points);
    }
    // Undoes any rubber-band zoom, so each new view starts unzoomed.
    tChart1->chart()->zoomReset();
    if (xmin <= xmax && ymin <= ymax) {
        // Decibels are below the peak, which shows as 0 dB; a flat line gets some room around it.
        if (view.left_title == kSpectrumTitle)
            ymax = 0.0;
        // A flat line is widened by at least 1 on each side, or by 10% of its value if that is
        // larger. All y = 5 gives 4 to 6; all y = 100 gives 90 to 110.
        if (ymax - ymin < 1e-12 * std::max(1.0, std::fabs(ymax))) {
            ymin -= std::max(1.0, std::fabs(ymin) * 0.1);
            ymax += std::max(1.0, std::fabs(ymax) * 0.1);
        }
        // The time or frequency axis ends where the data end, with ticks at round values. Fixed ticks
        // while the range changes: the step of the last view over this view's range could be millions.
        const double x1 = xmax > xmin ? xmax : xmin + 1.0;
        // step is the power of ten at or below a sixth of the range, so range/step lies in [6,
        // 60). For example, 0.25 s gives 0.0417, so step is 0.01 and ratio is 25. That picks 2 ×
        // step = 0.02 and the "%.2f" format, about 13 ticks.
        const double step = std::pow(10.0, std::floor(std::log10((x1 - xmin) / 6.0)));
        const double ratio = (x1 - xmin) / step;
        const double unit = ratio > 30 ? 5 * step : ratio > 12 ? 2 * step : step;
        m_bottomAxis->setTickType(QValueAxis::TicksFixed);
        m_bottomAxis->setRange(xmin, x1);
        // With anchor 0, ticks fall on whole multiples of unit, not on offsets from xmin.
        m_bottomAxis->setTickAnchor(0.0);
        m_bottomAxis->setTickInterval(unit);
        m_bottomAxis->setLabelFormat(unit >= 1      ? "%.0f"
                                     : unit >= 0.1  ? "%.1f"
                                     : unit >= 0.01 ? "%.2f"
                                                    : "%.3g");
        // Back to dynamic mode, which places ticks at anchor + k × interval with the values just
        // set.
        m_bottomAxis->setTickType(QValueAxis::TicksDynamic);
        m_leftAxis->setRange(ymin, ymax);
        // Rounds the amplitude range outward to nice values, so the axis may extend slightly past
        // the data.
        m_leftAxis->applyNiceNumbers();
    }
    if (!note.isEmpty())
        tChart1->chart()->setTitle(tChart1->chart()->title() + "<br>" + note);
}

QString trace_analysis_tab::band_note() const {
    const trace_samples t = samples_of(SP_trace);
    if (t.interval_us <= 0)
        return {};
    // Nyquist in Hz from the sample interval in microseconds: 50 µs gives 10000 Hz, so a low cut
    // of 12000 Hz would produce the warning.
    const double nyquist = 0.5e6 / t.interval_us;
    if (numericUpDown_lo_cut->value() < nyquist)
        return {};
    return QString("Low Cut is not below this trace's Nyquist frequency (%1 Hz): the band passes nothing")
        .arg(nyquist, 0, 'g', 6);
}

void trace_analysis_tab::button_see_single_trace_Click() {
    // Needs only an open file, not a selected list entry.
    if (!SP_file_open)
        return;
    GetNextTrace();
    if (const auto view = trace_view(samples_of(SP_trace)))
        draw(*view);
}

void trace_analysis_tab::show_view(
    const std::function<std::optional<chart_view>(const trace_samples&, const spectral_band&)>& make,
    bool filtered, bool advance) {
    if (!spectra_ready())
        return;
    // A counter still at 0 means no trace has been read yet, so one is read first. This also
    // re-reads trace 0 of a file that holds a single trace.
    if (SP_trace_number <= 0)
        GetNextTrace();
    const spectral_band band{static_cast<double>(numericUpDown_lo_cut->value()),
                             static_cast<double>(numericUpDown_hi_cut->value()),
                             static_cast<double>(numericUpDown_taper->value())};
    if (const auto view = make(samples_of(SP_trace), band))
        draw(*view, filtered ? band_note() : QString());
    // Advancing after drawing lets repeated clicks walk through the file one trace at a time.
    if (advance)
        GetNextTrace();
}

void trace_analysis_tab::button_compute_single_spectra_Click() {
    // Ignores the band, and does not advance, so the spectrum is of the trace last read.
    show_view([](const trace_samples& t, const spectral_band&) { return spectrum_view(t); }, false, false);
}

void trace_analysis_tab::button1_Click_1() {
    show_view(filter_response_view, true, false);
}

void trace_analysis_tab::button3_Click() {
    show_view(filtered_traces_view, true, false);
}

void trace_analysis_tab::button_compute_stacked_spectra_Click() {
    // The exponent is read once per click and captured by value for the view builder.
    const double exponent = numericUpDown_SP_envelope_exponent->value();
    show_view([exponent](const trace_samples& t,
                         const spectral_band& b) { return filtered_envelope_view(t, b, exponent); },
              true, true);
}

void trace_analysis_tab::button4_Click() {
    const double exponent = numericUpDown_SP_envelope_exponent->value();
    // Clip is the "Clip Above (%)" value, captured with the exponent.
    const double clip = numericUpDown_clipping->value();
    show_view(
        [exponent, clip](const trace_samples& t, const spectral_band& b) {
            return clipped_envelope_view(t, b, exponent, clip);
        },
        true, true);
}

void trace_analysis_tab::button1_Click() {
    if (listBox_input_files.count() == 0) {
        label_current_segy_file->setText("No entries in input list");
        return;
    }
    const QListWidgetItem* current = listBox_input_files.currentItem();
    // Searching starts after the selected row, or at row 0 when nothing is selected. For example,
    // with a.sgy selected in [a.sgy, b.txt, c.sgy], b.txt is passed over and c.sgy opens.
    int row = current && current->isSelected() ? listBox_input_files.currentRow() + 1 : 0;
    for (; row < listBox_input_files.count(); ++row)
        if (isSEGY(s(listBox_input_files.item(row)->text())))
            break;
    // No wrap-around: at the end only the message changes, and the file already open stays open.
    if (row >= listBox_input_files.count()) {
        label_current_segy_file->setText("Past end of input list");
        return;
    }
    listBox_input_files.setCurrentRow(row);
    // The previous file is closed before the new one is opened, even if the new one then fails to
    // open.
    close_file();
    // The new file is shown from its first trace, as entering the tab shows it.
    if (open_spectra_file(row)) {
        SP_trace_number = 0;
        button_see_single_trace_Click();
    }
}

} // namespace kelpie::ui
