#include "Form1.h"

#include "histogram.h"
#include "pipelines/batch.h"
#include "processing_help.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelpie::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& q) {
    return q.toStdString();
}

const char* const kRed = "red";
const char* const kGreen = "green";
const char* const kGray = "gray";

const QStringList kInstruments = {"10 KHZ",      "100 KHZ",      "12 KHZ",
                                  "200 KHZ",     "26B",          "3.5KHZ",
                                  "30 KHZ",      "50 KHZ",       "7 KHZ",
                                  "AIRGUN",      "BARRINGER",    "BATHYMETRY",
                                  "BOOMER",      "BRIDGE",       "BUBBLEPULSER",
                                  "CHIRP",       "EG&G",         "ELAC",
                                  "EM 100",      "EM 1000",      "EM 1002",
                                  "EM 3000",     "EM 3002",      "GEM MAGNETOMETER",
                                  "GENERAL",     "GEOPULSE",     "GI AIRGUN",
                                  "GSS 2",       "HUNTEC",       "IFEMER SAR",
                                  "KLEIN",       "KNUDSON",      "KSS 30",
                                  "LORAN-C",     "MULTICHANNEL", "OBS",
                                  "ORE",         "OTHER",        "REGULUS",
                                  "ROV",         "SEABEDII",     "SEAMARC",
                                  "SEAOTTER",    "SEISTEC",      "SHIPAC",
                                  "SIMRAD",      "SLEEVEGUN",    "SPARKER",
                                  "SUBMERSIBLE", "SWATHPLUS",    "THOMSON TSM 5265B",
                                  "TOWEDCAMERA", "UNKNOWN",      "V-FIN",
                                  "VARIAN"};

QLabel* heading(const QString& text, QWidget* parent, double points = 15.75, bool bold = false) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(points);
    f.setItalic(true);
    f.setBold(bold);
    label->setFont(f);
    return label;
}

template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

QSpinBox* int_field(QWidget* parent, const char* name, int lo, int hi, int value) {
    auto* box = named(new QSpinBox(parent), name);
    box->setRange(lo, hi);
    box->setSingleStep(1);
    box->setValue(value);
    box->setAccelerated(true);
    return box;
}

QDoubleSpinBox* decimal_field(QWidget* parent, const char* name, double lo, double hi, double step,
                              int decimals, double value) {
    auto* box = named(new QDoubleSpinBox(parent), name);
    box->setDecimals(decimals);
    box->setRange(lo, hi);
    box->setSingleStep(step);
    box->setValue(value);
    return box;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    return named(new QPushButton(caption, parent), name);
}

// A button whose caption wraps onto two lines, as the analysis buttons of the Spectra column have it.
QPushButton* two_line_button(QWidget* parent, const char* name, const QString& caption) {
    QString text = caption;
    const int middle = static_cast<int>(text.size() / 2);
    int cut = static_cast<int>(text.lastIndexOf(' ', middle));
    if (cut < 0 || (text.indexOf(' ', middle) >= 0 && text.indexOf(' ', middle) - middle < middle - cut))
        cut = static_cast<int>(text.indexOf(' ', middle));
    auto* b = button(parent, name, caption);
    if (cut > 0)
        b->setText(text.left(cut).trimmed() + '\n' + text.mid(cut + 1).trimmed());
    b->setToolTip(caption);
    return b;
}

// The reports line their values up with tabs after labels of about 25 characters: a fixed font with a tab
// stop every 8 characters, as on a terminal, puts them in one column.
void use_report_font(QPlainTextEdit* box) {
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    box->setTabStopDistance(QFontMetricsF(box->font()).horizontalAdvance(' ') * 8);
}

QDateTime to_qt(const date_time& t) {
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

date_time from_qt(const QDateTime& t) {
    date_time d;
    d.year = t.date().year();
    d.month = t.date().month();
    d.day = t.date().day();
    d.hour = t.time().hour();
    d.minute = t.time().minute();
    d.second = t.time().second();
    return d;
}

} // namespace

// Passes what the engine reports to the window's thread. Progress is passed only when its percentage
// changes, so a scan of a million traces queues a hundred updates, not a million.
class window_observer : public EngineObserver {
  public:
    explicit window_observer(Form1* form) : m_form(form) {}
    void on_stage(const std::string& stage, const std::string& file) override {
        m_percent = -1;
        post([stage = q(stage), file = q(file)](Form1* f) { f->show_stage(stage, file); });
    }
    void on_progress(std::int64_t done, std::int64_t total) override {
        const int percent =
            total > 0 ? static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100)) : 0;
        if (percent == m_percent)
            return;
        m_percent = percent;
        post([done, total](Form1* f) { f->show_progress(done, total); });
    }
    void on_status(const std::string& text) override {
        post([text = q(text)](Form1* f) { f->show_status(text); });
    }
    void on_message(const std::string& text) override {
        post([text = q(text)](Form1* f) { f->show_message(text); });
    }
    void on_error(const std::string& file, const std::string& reason) override {
        post([file = q(file), reason = q(reason)](Form1* f) { f->add_problem(file, reason, true); });
    }
    void on_note(const std::string& file, const std::string& text) override {
        post([file = q(file), text = q(text)](Form1* f) { f->add_problem(file, text, false); });
    }

  private:
    template <class Call> void post(Call call) {
        QPointer<Form1> form = m_form;
        if (!form)
            return;
        QMetaObject::invokeMethod(
            m_form.data(),
            [form, call] {
                if (form)
                    call(form.data());
            },
            Qt::QueuedConnection);
    }
    QPointer<Form1> m_form;
    int m_percent = -1;
};

// ------------------------------------------------------------------ construction

Form1::Form1(QString application_directory, QWidget* parent)
    : QMainWindow(parent),
      m_applicationDirectory(application_directory.isEmpty() ? QCoreApplication::applicationDirPath()
                                                             : std::move(application_directory)) {
    setObjectName("Form1");
    setWindowTitle("Kelpie March 2016 Windows 7 and Up");
    choose_folder = [this](const QString& caption) {
        return QFileDialog::getExistingDirectory(this, caption);
    };
    choose_files = [this](const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileNames(this, title, QString(), filter);
    };

    build_menus();
    tabControl1 = named(new QTabWidget(this), "tabControl1");
    tabControl1->addTab(build_main_tab(), "Main");
    tabControl1->addTab(build_spectra_tab(), "Spectra");
    tabControl1->addTab(build_segy_to_kelpie_tab(), "Convert SEGY to Kelpie");
    tabControl1->addTab(build_kelpie_to_segy_tab(), "Convert Kelpie to SEGY");
    tabControl1->setCurrentIndex(0);
    setCentralWidget(tabControl1);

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

    m_blink = new QTimer(this);
    m_blink->setInterval(250);
    connect(m_blink, &QTimer::timeout, this, &Form1::blink);

    // Codec programs started by name are looked for beside the program first.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_applicationDirectory) + (path.isEmpty() ? QByteArray() : ":" + path));

    m_help = std::make_unique<processing_help>(m_applicationDirectory, "Kelpie.htm", "Kelpie Version 1.0");
    listBox_input_files->clear();
    m_engine.settings = settings_from_controls();
    connect_controls();
    if (comboBox1->count() > 0)
        comboBox1->setEditText(comboBox1->itemText(0));
    m_expeditionId = comboBox1->currentText();

    const int em = fontMetrics().averageCharWidth();
    resize(em * 156, fontMetrics().height() * 47);
}

Form1::~Form1() {
    m_job.cancel();
    m_job.wait();
}

void Form1::closeEvent(QCloseEvent* event) {
    if (m_job.running()) {
        show_status("Cancelling ...");
        m_job.cancel();
        m_engine.cancel();
        m_job.wait();
    }
    m_help->hide();
    QMainWindow::closeEvent(event);
}

QStringList Form1::read_expedition_ids(const QString& path) {
    QStringList ids;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return ids;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            ids.append(line);
    }
    return ids;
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
    toolStripTextBox1 = named(new QLineEdit(options), "toolStripTextBox1");
    toolStripTextBox1->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    auto* field = new QWidgetAction(options);
    field->setDefaultWidget(toolStripTextBox1);
    options->addAction(field);
    helpToolStripMenuItem1 = named(bar->addAction("Help"), "helpToolStripMenuItem1");
    setMenuBar(bar);
}

QWidget* Form1::build_main_tab() {
    auto* page = named(new QWidget, "Main");
    listBox_input_files = named(new QListWidget(page), "listBox_input_files");
    listBox_input_files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    button_clear_input_listbox = button(page, "button_clear_input_listbox", "Clear Entire List");
    button_clear_selected = button(page, "button_clear_selected", "Clear Selected");
    checkBox_show_histograms =
        named(new QCheckBox("Show Histogram of Amplitudes", page), "checkBox_show_histograms");
    textBox1 = named(new QPlainTextEdit(page), "textBox1");
    textBox1->setReadOnly(true);
    textBox1->setLineWrapMode(QPlainTextEdit::NoWrap);
    use_report_font(textBox1);

    auto* left = new QVBoxLayout;
    left->addWidget(named(heading("Input Process List", page), "label3"), 0, Qt::AlignHCenter);
    left->addWidget(listBox_input_files, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button_clear_input_listbox);
    buttons->addStretch(1);
    buttons->addWidget(button_clear_selected);
    left->addLayout(buttons);
    auto* right = new QVBoxLayout;
    right->addWidget(named(heading("SEGY/Kelpie  File Info", page), "label1"), 0, Qt::AlignHCenter);
    right->addWidget(textBox1, 1);
    right->addWidget(checkBox_show_histograms);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left, 2);
    layout->addSpacing(fontMetrics().averageCharWidth() * 3);
    layout->addLayout(right, 3);
    return page;
}

QWidget* Form1::build_spectra_tab() {
    auto* page = named(new QWidget, "tabPage3");
    button_get_next_segy_file = button(page, "button_get_next_segy_file", "Get Next SEGY File");
    label_current_segy_file =
        named(new QLabel("Current SEGY File is unset", page), "label_current_segy_file");
    label_current_segy_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    button_see_single_trace = button(page, "button_see_single_trace", "See Next Trace");
    button_compute_single_spectra =
        two_line_button(page, "button_compute_single_spectra", "Compute Single Spectra");
    numericUpDown_lo_cut = int_field(page, "numericUpDown_lo_cut", 0, 1000000000, 800);
    numericUpDown_hi_cut = int_field(page, "numericUpDown_hi_cut", 1, 1000000000, 50000);
    numericUpDown_taper = int_field(page, "numericUpDown_taper", 1, 1000000000, 300);
    button1 = two_line_button(page, "button1", "Compute Filter Spectral Response");
    button3 = two_line_button(page, "button3", "Show Filtered and Unfilterd Traces");
    numericUpDown_SP_envelope_exponent =
        decimal_field(page, "numericUpDown_SP_envelope_exponent", 0.25, 1.0, 0.05, 2, 0.60);
    button_compute_stacked_spectra =
        two_line_button(page, "button_compute_stacked_spectra", "Show Filtered Trace Envelope");
    numericUpDown_clipping = decimal_field(page, "numericUpDown_clipping", 1.0, 100.0, 1.0, 3, 100.0);
    button4 = two_line_button(page, "button4", "Show Clipped  Filtered Trace Envelope");

    auto* column = new QVBoxLayout;
    auto labelled = [&](const char* text, QWidget* field) {
        column->addSpacing(fontMetrics().height() / 2);
        column->addWidget(new QLabel(text, page));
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
    fastLine1 = new QLineSeries;
    fastLine1->setObjectName("fastLine1");
    fastLine1->setColor(QColor(68, 102, 163));
    fastLine2 = new QLineSeries;
    fastLine2->setObjectName("fastLine2");
    fastLine2->setColor(QColor(243, 156, 53));
    chart->addSeries(fastLine1);
    chart->addSeries(fastLine2);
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
    tChart1 = named(new QChartView(chart, page), "tChart1");
    tChart1->setRenderHint(QPainter::Antialiasing);
    // Drag a rectangle to zoom in; a right click zooms out again.
    tChart1->setRubberBand(QChartView::RectangleRubberBand);
    tChart1->setToolTip("Drag a rectangle to zoom in, right click to zoom out");
    auto* panel = named(new QFrame(page), "panel2");
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(tChart1);

    auto* top = new QHBoxLayout;
    top->addWidget(button_get_next_segy_file);
    top->addWidget(label_current_segy_file, 1);
    auto* body = new QHBoxLayout;
    body->addLayout(column);
    body->addWidget(panel, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addLayout(body, 1);
    // The column is as wide as its widest button needs, the chart takes the rest.
    for (QPushButton* b : {button_see_single_trace, button_compute_single_spectra, button1, button3,
                           button_compute_stacked_spectra, button4})
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return page;
}

QWidget* Form1::build_segy_to_kelpie_tab() {
    auto* page = named(new QWidget, "tabPage2");

    // The expedition: who recorded what with which instrument.
    auto* panel = named(new QFrame(page), "panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    comboBox1 = named(new QComboBox(panel), "comboBox1");
    comboBox1->setEditable(true);
    comboBox1->addItems(read_expedition_ids(QDir(m_applicationDirectory).filePath("expeditions.txt")));
    text_expedition_comments = named(new QPlainTextEdit(panel), "text_expedition_comments");
    comboBox_data_type = named(new QComboBox(panel), "comboBox_data_type");
    comboBox_data_type->addItems({"BATHYMETRY", "LOW KHZ BATHYMETRY", "SEISMIC", "SIDESCAN"});
    comboBox_data_type->setCurrentText("SEISMIC");
    comboBox_instrument_type = named(new QComboBox(panel), "comboBox_instrument_type");
    comboBox_instrument_type->addItems(kInstruments);
    comboBox_instrument_type->setCurrentText("HUNTEC");
    text_instrument_comments = named(new QPlainTextEdit(panel), "text_instrument_comments");
    text_instrument_comments->setMaximumHeight(fontMetrics().height() * 4);
    text_scientist = named(new QLineEdit(panel), "text_scientist");
    checkBox_auto_file_name =
        named(new QCheckBox("Auto-generate file name ", panel), "checkBox_auto_file_name");
    button_start = button(panel, "button_start", "Start");
    button_cancel = button(panel, "button_cancel", "Cancel");
    for (QPushButton* b : {button_start, button_cancel}) {
        QFont f = b->font();
        f.setPointSizeF(9.75);
        f.setBold(true);
        b->setFont(f);
    }
    auto* form = new QFormLayout;
    form->addRow("Expedition ID", comboBox1);
    form->addRow("Expedition\nComments", text_expedition_comments);
    form->addRow("Data Type", comboBox_data_type);
    form->addRow("Instrument Type", comboBox_instrument_type);
    form->addRow("Instrument\nComments", text_instrument_comments);
    form->addRow("Scientist", text_scientist);
    form->addRow(QString(), checkBox_auto_file_name);
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(button_start);
    startRow->addWidget(button_cancel);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->addWidget(named(heading("Input Expedition Parameters", panel, 14.25, true), "label2"), 0,
                           Qt::AlignHCenter);
    panelLayout->addLayout(form, 1);
    panelLayout->addLayout(startRow);

    // Compression and processing settings.
    numericUpDown_bits_per_sample = int_field(page, "numericUpDown_bits_per_sample", 4, 32, 21);
    label_calculated_bits_sample = named(new QLabel("0", page), "label_calculated_bits_sample");
    numericUpDown_prescribed_compression_ratio =
        int_field(page, "numericUpDown_prescribed_compression_ratio", 1, 100, 10);
    numericUpDown_quality_layers = int_field(page, "numericUpDown_quality_layers", 1, 10, 10);
    checkBox_prefilter_trace = named(new QCheckBox("PreFilter Trace", page), "checkBox_prefilter_trace");
    numericUpDownLoEnd = int_field(page, "numericUpDownLoEnd", 0, 1000000000, 0);
    numericUpDownHiEnd = int_field(page, "numericUpDownHiEnd", 0, 1000000000, 10000);
    numericUpDown_taper2 = int_field(page, "numericUpDown_taper2", 0, 1000000000, 300);
    numericUpDown_envelope_ratio =
        decimal_field(page, "numericUpDown_envelope_ratio", 0.1, 1.0, 0.01, 2, 0.60);
    numericUpDown_SEGY_clipping =
        decimal_field(page, "numericUpDown_SEGY_clipping", 1.0, 100.0, 0.1, 3, 100.0);
    checkBox_calculate_envelope =
        named(new QCheckBox("Calculate Signal Power Envelope", page), "checkBox_calculate_envelope");
    checkBox_half_wave_rectified =
        named(new QCheckBox("Calculate Half Wave Rectified", page), "checkBox_half_wave_rectified");
    checkBox_reversible = named(new QCheckBox("Reversible Transform (5x3)", page), "checkBox_reversible");
    checkBox_make_local_copy =
        named(new QCheckBox("Make Local Copy for Processing", page), "checkBox_make_local_copy");
    checkBox_create_thumbnail =
        named(new QCheckBox("Create Thumbnail BMP", page), "checkBox_create_thumbnail");
    checkBox_create_thumbnail->setVisible(false);
    checkBox1 = named(new QCheckBox("Create Rejected Energy SEGY File", page), "checkBox1");
    checkBox1->setVisible(false);
    checkBox1->setEnabled(false);
    label_input_file = named(new QLabel("Current File", page), "label_input_file");
    {
        QFont f = label_input_file->font();
        f.setPointSizeF(9.75);
        f.setItalic(true);
        label_input_file->setFont(f);
        label_input_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label_input_file->setWordWrap(true);
    }
    label_prescan = named(heading("Scanning Input Segy File", page), "label_prescan");
    label_transcribe = named(heading("Transcribing Input Segy File", page), "label_transcribe");
    label_convert_to_jpeg2000 = named(heading("Converting To JPEG2000", page), "label_convert_to_jpeg2000");
    label_calculate_RMS_error = named(heading("Generating Rejected Segy", page), "label_calculate_RMS_error");
    for (QLabel* l : {label_prescan, label_transcribe, label_convert_to_jpeg2000})
        set_stage_colour(l, kRed);
    set_stage_colour(label_calculate_RMS_error, kGray);
    label_calculate_RMS_error->setVisible(false);

    auto* grid = new QGridLayout;
    int row = 0;
    auto add = [&](const QString& caption, QWidget* field) {
        grid->addWidget(new QLabel(caption, page), row, 0);
        grid->addWidget(field, row, 1, Qt::AlignLeft);
        ++row;
    };
    add("Maximum Bits/Sample", numericUpDown_bits_per_sample);
    add("Calculated  Bits/Sample", label_calculated_bits_sample);
    add("Prescribed Compression Ratio", numericUpDown_prescribed_compression_ratio);
    add("Number of Quality Layers", numericUpDown_quality_layers);
    grid->setColumnStretch(2, 1);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(checkBox_prefilter_trace);
    for (auto [caption, field] : {std::pair<const char*, QSpinBox*>{"Lo (Hz)", numericUpDownLoEnd},
                                  {"Hi (Hz)", numericUpDownHiEnd},
                                  {"Taper (Hz)", numericUpDown_taper2}}) {
        auto* cell = new QVBoxLayout;
        cell->addWidget(new QLabel(caption, page));
        cell->addWidget(field);
        filterRow->addLayout(cell);
    }
    filterRow->addStretch(1);
    auto* shapeRow = new QHBoxLayout;
    for (auto [caption, field] :
         {std::pair<const char*, QDoubleSpinBox*>{"Envelope\nExponent", numericUpDown_envelope_ratio},
          {"Clipping \nFactor (%)", numericUpDown_SEGY_clipping}}) {
        shapeRow->addWidget(new QLabel(caption, page));
        shapeRow->addWidget(field);
        shapeRow->addSpacing(fontMetrics().averageCharWidth() * 3);
    }
    shapeRow->addStretch(1);
    auto* options = new QGridLayout;
    options->addWidget(checkBox_calculate_envelope, 0, 0);
    options->addWidget(checkBox_half_wave_rectified, 1, 0);
    options->addWidget(checkBox_reversible, 0, 1);
    options->addWidget(checkBox_make_local_copy, 1, 1);
    options->addWidget(checkBox_create_thumbnail, 2, 0);
    options->addWidget(checkBox1, 2, 1);
    auto* stages = new QVBoxLayout;
    stages->addWidget(label_input_file);
    for (QLabel* l : {label_prescan, label_transcribe, label_convert_to_jpeg2000, label_calculate_RMS_error})
        stages->addWidget(l);

    auto* right = new QVBoxLayout;
    right->addWidget(named(heading("Compression Parameters", page, 18, true), "label13"), 0,
                     Qt::AlignHCenter);
    right->addLayout(grid);
    right->addLayout(filterRow);
    right->addLayout(shapeRow);
    right->addLayout(options);
    right->addStretch(1);
    right->addLayout(stages);

    auto* layout = new QHBoxLayout(page);
    layout->addWidget(panel, 2);
    layout->addSpacing(fontMetrics().averageCharWidth() * 2);
    layout->addLayout(right, 3);
    return page;
}

QWidget* Form1::build_kelpie_to_segy_tab() {
    auto* page = named(new QWidget, "tabPage1");
    listBox_kelpie = named(new QListWidget(page), "listBox_kelpie");
    listBox_kelpie->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    listBox_kelpie->addItem(" ");
    textBox2 = named(new QPlainTextEdit(page), "textBox2");
    textBox2->setReadOnly(true);
    textBox2->setLineWrapMode(QPlainTextEdit::NoWrap);
    use_report_font(textBox2);
    button2 = button(page, "button2", "Batch Convert to SEGY");
    auto* hint =
        named(new QLabel("To generate a SEGY from part of a jp2, double click the desired filename in the "
                         "input list box and adjust time limits",
                         page),
              "label57");
    hint->setWordWrap(true);
    auto picker = [&](const char* name) {
        auto* p = named(new QDateTimeEdit(QDateTime(QDate(2009, 1, 22), QTime(0, 0)), page), name);
        p->setDisplayFormat("MM/dd/yy HH:mm");
        p->setEnabled(false);
        return p;
    };
    dateTimePicker_min = picker("dateTimePicker_min");
    dateTimePicker_max = picker("dateTimePicker_max");
    numericUpDown_start_trace = int_field(page, "numericUpDown_start_trace", 0, 1000000, 0);
    numericUpDown_end_trace = int_field(page, "numericUpDown_end_trace", 0, 1000000, 0);
    button7 = button(page, "button7", "Generate partial section  SEGY");
    checkBox_flip_amplitudes =
        named(new QCheckBox("Reverse Amplitudes in SEGY Output", page), "checkBox_flip_amplitudes");

    auto* left = new QVBoxLayout;
    left->addWidget(named(heading("Input Kelpie Process List", page), "label20"), 0, Qt::AlignHCenter);
    left->addWidget(listBox_kelpie, 1);
    auto* selection = new QGridLayout;
    selection->addWidget(new QLabel("Start Time", page), 0, 0);
    selection->addWidget(dateTimePicker_min, 0, 1);
    selection->addWidget(new QLabel("Start Trace", page), 0, 2);
    selection->addWidget(numericUpDown_start_trace, 0, 3);
    selection->addWidget(new QLabel("End Time", page), 1, 0);
    selection->addWidget(dateTimePicker_max, 1, 1);
    selection->addWidget(new QLabel("End Trace", page), 1, 2);
    selection->addWidget(numericUpDown_end_trace, 1, 3);
    selection->setColumnStretch(4, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(named(heading("Current File Details", page), "label21"), 0, Qt::AlignHCenter);
    right->addWidget(textBox2, 1);
    right->addWidget(button2);
    right->addSpacing(fontMetrics().height());
    right->addWidget(hint);
    right->addLayout(selection);
    right->addWidget(button7, 0, Qt::AlignLeft);
    right->addWidget(checkBox_flip_amplitudes);
    button7->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(left, 2);
    layout->addSpacing(fontMetrics().averageCharWidth() * 2);
    layout->addLayout(right, 3);
    return page;
}

void Form1::connect_controls() {
    connect(openToolStripMenuItem, &QAction::triggered, this, &Form1::openToolStripMenuItem_Click);
    connect(exitToolStripMenuItem, &QAction::triggered, this, &Form1::Choose_Jp2_Files_for_Processing);
    connect(exitToolStripMenuItem1, &QAction::triggered, this, &QWidget::close);
    connect(toolStripMenuItem1, &QAction::triggered, this, &Form1::toolStripMenuItem1_Click);
    connect(helpToolStripMenuItem1, &QAction::triggered, this, &Form1::helpToolStripMenuItem1_Click);
    connect(tabControl1, &QTabWidget::currentChanged, this, &Form1::tabControl1_SelectedIndexChanged);
    connect(listBox_input_files, &QListWidget::itemDoubleClicked, this,
            &Form1::listBox_input_files_DoubleClick);
    connect(button_clear_input_listbox, &QPushButton::clicked, this, &Form1::Clear_Listbox);
    connect(button_clear_selected, &QPushButton::clicked, this, &Form1::Clear_Selected_File);

    connect(button_get_next_segy_file, &QPushButton::clicked, this, &Form1::button1_Click);
    connect(button_see_single_trace, &QPushButton::clicked, this, &Form1::button_see_single_trace_Click);
    connect(button_compute_single_spectra, &QPushButton::clicked, this,
            &Form1::button_compute_single_spectra_Click);
    connect(button1, &QPushButton::clicked, this, &Form1::button1_Click_1);
    connect(button3, &QPushButton::clicked, this, &Form1::button3_Click);
    connect(button_compute_stacked_spectra, &QPushButton::clicked, this,
            &Form1::button_compute_stacked_spectra_Click);
    connect(button4, &QPushButton::clicked, this, &Form1::button4_Click);
    connect(numericUpDown_clipping, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        numericUpDown_SEGY_clipping->setValue(v);
        if (tabControl1->currentIndex() == 1)
            button4_Click();
    });
    connect(numericUpDown_SEGY_clipping, &QDoubleSpinBox::valueChanged, numericUpDown_clipping,
            &QDoubleSpinBox::setValue);
    connect(numericUpDown_SP_envelope_exponent, &QDoubleSpinBox::valueChanged, this,
            &Form1::button_compute_stacked_spectra_Click);

    connect(checkBox_calculate_envelope, &QCheckBox::toggled, this, [this](bool on) {
        numericUpDown_bits_per_sample->setValue(on ? 16 : 21);
        if (on)
            checkBox_half_wave_rectified->setChecked(false);
    });
    connect(checkBox_half_wave_rectified, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            checkBox_calculate_envelope->setChecked(false);
    });
    connect(checkBox1, &QCheckBox::toggled, this,
            [this](bool on) { set_stage_colour(label_calculate_RMS_error, on ? kRed : kGray); });
    connect(comboBox1, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { m_expeditionId = t; });

    connect(button_start, &QPushButton::clicked, this, &Form1::button_start_Click);
    connect(button_cancel, &QPushButton::clicked, this, &Form1::Cancel_Processing);
    connect(button2, &QPushButton::clicked, this, &Form1::Convert_Chosen_JP2_to_SEGY);
    connect(button7, &QPushButton::clicked, this, &Form1::button7_Click);
    connect(listBox_kelpie, &QListWidget::itemDoubleClicked, this, &Form1::listBox_kelpie_DoubleClick);
}

// ------------------------------------------------------------------ input list and menus

void Form1::add_segy_files(const QStringList& paths) {
    listBox_input_files->addItems(paths);
}

void Form1::add_kelpie_files(const QStringList& paths) {
    for (const QString& p : paths)
        if (check_sxml_content(s(p)))
            listBox_input_files->addItem(p);
}

void Form1::openToolStripMenuItem_Click() {
    add_segy_files(choose_files("Open Segy Files", "SEGY Files (*.sgy);;All Files (*)"));
}

void Form1::Choose_Jp2_Files_for_Processing() {
    add_kelpie_files(choose_files("Open Kelpie Files", "Kelpie Files (*.jp2);;All Files (*)"));
}

void Form1::Clear_Listbox() {
    listBox_input_files->clear();
}

void Form1::Clear_Selected_File() {
    const QListWidgetItem* current = listBox_input_files->currentItem();
    if (!current || !current->isSelected())
        return;
    const auto matches = listBox_input_files->findItems(current->text(), Qt::MatchExactly);
    if (!matches.isEmpty())
        delete listBox_input_files->takeItem(listBox_input_files->row(matches.front()));
}

void Form1::toolStripMenuItem1_Click() {
    const bool on = !checkBox1->isChecked();
    checkBox1->setChecked(on);
    toolStripMenuItem1->setText(on ? "Disable SEGY Noise File" : "Enable SEGY Noise File");
    label_calculate_RMS_error->setVisible(on);
}

void Form1::helpToolStripMenuItem1_Click() {
    m_help->setVisible(!m_help->isVisible());
}

void Form1::refresh_kelpie_list() {
    listBox_kelpie->clear();
    for (int i = 0; i < listBox_input_files->count(); ++i) {
        const QString path = listBox_input_files->item(i)->text();
        if (check_sxml_content(s(path)))
            listBox_kelpie->addItem(path);
    }
}

void Form1::tabControl1_SelectedIndexChanged(int index) {
    if (SP_file_open) {
        SP_segy.Close();
        SP_file_open = false;
    }
    if (index == 1 && listBox_input_files->count() > 0) {
        int row = listBox_input_files->currentRow();
        if (row < 0 || !listBox_input_files->currentItem()->isSelected())
            row = 0;
        while (!isSEGY(s(listBox_input_files->item(row)->text()))) {
            if (row + 1 >= listBox_input_files->count()) {
                listBox_input_files->setCurrentRow(0);
                return;
            }
            ++row;
        }
        listBox_input_files->setCurrentRow(row);
        if (open_spectra_file(row)) {
            SP_trace_number = 0;
            button_see_single_trace_Click();
        }
    } else if (index == 2) {
        numericUpDown_SEGY_clipping->setValue(numericUpDown_clipping->value());
        numericUpDown_envelope_ratio->setValue(numericUpDown_SP_envelope_exponent->value());
        numericUpDown_taper2->setValue(numericUpDown_taper->value());
        numericUpDownLoEnd->setValue(numericUpDown_lo_cut->value());
        numericUpDownHiEnd->setValue(numericUpDown_hi_cut->value());
    } else if (index == 3) {
        refresh_kelpie_list();
    }
}

// ------------------------------------------------------------------ jobs

ConversionSettings Form1::settings_from_controls() const {
    ConversionSettings c;
    c.max_bits_per_sample = numericUpDown_bits_per_sample->value();
    c.compression_ratio = numericUpDown_prescribed_compression_ratio->value();
    c.quality_layers = numericUpDown_quality_layers->value();
    c.reversible = checkBox_reversible->isChecked();
    c.envelope = checkBox_calculate_envelope->isChecked();
    c.half_wave = checkBox_half_wave_rectified->isChecked();
    c.exponent = numericUpDown_envelope_ratio->value();
    c.prefilter = checkBox_prefilter_trace->isChecked();
    c.lo_hz = numericUpDownLoEnd->value();
    c.hi_hz = numericUpDownHiEnd->value();
    c.taper_hz = numericUpDown_taper2->value();
    c.clipping_percent = numericUpDown_SEGY_clipping->value();
    c.auto_file_name = checkBox_auto_file_name->isChecked();
    c.make_local_copy = checkBox_make_local_copy->isChecked();
    c.create_thumbnail = checkBox_create_thumbnail->isChecked();
    c.create_noise_file = checkBox1->isChecked();
    c.expedition_id = s(m_expeditionId);
    c.instrument_type = s(comboBox_instrument_type->currentText());
    c.data_type = s(comboBox_data_type->currentText());
    c.expedition_comments = s(text_expedition_comments->toPlainText());
    c.instrument_comments = s(text_instrument_comments->toPlainText());
    c.spectra_lo_hz = numericUpDown_lo_cut->value();
    c.spectra_hi_hz = numericUpDown_hi_cut->value();
    c.spectra_taper_hz = numericUpDown_taper->value();
    c.selection.time_window_mode = dateTimePicker_min->isEnabled();
    c.selection.start_time = from_qt(dateTimePicker_min->dateTime());
    c.selection.end_time = from_qt(dateTimePicker_max->dateTime());
    c.selection.start_trace = numericUpDown_start_trace->value();
    c.selection.end_trace = numericUpDown_end_trace->value();
    c.reverse_amplitudes = checkBox_flip_amplitudes->isChecked();
    return c;
}

void Form1::set_job_controls_enabled(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(button_start), static_cast<QWidget*>(button2),
                       static_cast<QWidget*>(button7)})
        w->setEnabled(enabled);
}

bool Form1::start_job(const QString& kind, std::function<void()> work, std::function<void()> finished) {
    if (m_job.running())
        return false;
    m_jobKind = kind;
    m_problems.clear();
    m_errors = 0;
    m_engine.reset_cancel();
    m_engine.interrupt = m_job.interrupt();
    set_job_controls_enabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return m_job.start(std::move(work), [this, finished = std::move(finished)] {
        QApplication::restoreOverrideCursor();
        if (finished)
            finished();
        job_ended();
    });
}

void Form1::job_ended() {
    m_blink->stop();
    if (m_runningStage) {
        // A stage ended by a cancel stays red.
        set_stage_colour(m_runningStage, m_job.cancelled() ? kRed : kGray);
        m_runningStage = nullptr;
    }
    toolStripProgressBar->setValue(0);
    set_job_controls_enabled(true);
    if (m_job.cancelled())
        show_status("Cancelled");
    if (!m_problems.isEmpty()) {
        const QString title = m_errors ? "Some files were not converted" : "Notes";
        auto* box = new QMessageBox(m_errors ? QMessageBox::Warning : QMessageBox::Information, title,
                                    m_problems.join('\n'), QMessageBox::Ok, this);
        box->setObjectName("problems");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    }
    m_jobKind.clear();
}

void Form1::Cancel_Processing() {
    m_job.cancel();
    m_engine.cancel();
}

void Form1::listBox_input_files_DoubleClick() {
    const QListWidgetItem* item = listBox_input_files->currentItem();
    if (!item || m_job.running())
        return;
    const QString path = item->text();
    const bool histogram_wanted = checkBox_show_histograms->isChecked();
    m_engine.settings = settings_from_controls();
    auto observer = std::make_shared<window_observer>(this);
    auto text = std::make_shared<std::string>();
    auto segy = std::make_shared<bool>(false);
    start_job(
        "scan",
        [this, observer, text, segy, p = s(path)] {
            m_engine.observer = observer.get();
            *segy = isSEGY(p);
            *text = m_engine.report(p).text;
            m_engine.observer = nullptr;
        },
        [this, text, segy, path, histogram_wanted] {
            textBox1->setPlainText(q(*text));
            const CSegyFileIn& r = m_engine.input_segy;
            if (*segy && histogram_wanted && !m_job.cancelled() && r.m_pHistogram && r.m_nHistogramBins > 0) {
                auto* window = new histogram({r.m_pHistogram, static_cast<std::size_t>(r.m_nHistogramBins)},
                                             r.m_dClipRatio, path, this);
                window->show();
            }
        });
}

void Form1::start_batch(
    const QString& kind, std::vector<std::string> inputs, const QString& folder,
    std::function<FileOutcome(ConversionEngine&, const std::string&, const std::string&)> convert) {
    auto observer = std::make_shared<window_observer>(this);
    auto result = std::make_shared<BatchResult>();
    start_job(
        kind,
        [this, inputs = std::move(inputs), settings = settings_from_controls(), observer, result,
         convert = std::move(convert), dir = s(folder)] {
            *result = run_batch(
                inputs, dir, settings, 1, *observer,
                [&](ConversionEngine& engine, const std::string& path) { return convert(engine, path, dir); },
                m_job.interrupt());
        },
        [this, result] {
            // What a batch did, in the status line: a refusal or failure is never shown as done.
            if (result->failed > 0)
                show_status(
                    QString("Finished: %1 converted, %2 failed").arg(result->converted).arg(result->failed));
            else if (!result->cancelled && !m_job.cancelled())
                show_status("Done! ");
        });
}

void Form1::button_start_Click() {
    if (m_job.running())
        return;
    const QString folder = choose_folder("Choose folder for output JP2000 files");
    if (folder.isEmpty())
        return;
    std::vector<std::string> inputs;
    for (int i = 0; i < listBox_input_files->count(); ++i)
        inputs.push_back(s(listBox_input_files->item(i)->text()));
    start_batch("encode", std::move(inputs), folder,
                [](ConversionEngine& engine, const std::string& path, const std::string& dir) {
                    // Entries that are not SEG-Y are passed over, as the list may hold archives too.
                    if (!isSEGY(path))
                        return FileOutcome::skipped;
                    return encode_input(engine, path, dir);
                });
}

void Form1::Convert_Chosen_JP2_to_SEGY() {
    if (m_job.running())
        return;
    const QString folder = choose_folder("Choose folder for output SEGY files");
    if (folder.isEmpty())
        return;
    std::vector<std::string> inputs;
    for (int i = 0; i < listBox_kelpie->count(); ++i)
        if (!listBox_kelpie->item(i)->text().trimmed().isEmpty())
            inputs.push_back(s(listBox_kelpie->item(i)->text()));
    QPointer<Form1> self(this);
    start_batch("decode", std::move(inputs), folder,
                [self](ConversionEngine& engine, const std::string& path, const std::string& dir) {
                    // The file's details are shown while it converts.
                    const QString details = q(engine.display_sxml_content(path).value_or(std::string()));
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self, details] {
                            if (self)
                                self->textBox2->setPlainText(details);
                        },
                        Qt::QueuedConnection);
                    return decode_input(engine, path, dir);
                });
}

void Form1::listBox_kelpie_DoubleClick() {
    const QListWidgetItem* item = listBox_kelpie->currentItem();
    if (!item || item->text().trimmed().isEmpty() || m_job.running())
        return;
    auto observer = std::make_shared<window_observer>(this);
    auto details = std::make_shared<std::optional<std::string>>();
    auto found = std::make_shared<bool>(false);
    start_job(
        "selection",
        [this, observer, details, found, p = s(item->text())] {
            m_engine.observer = observer.get();
            *details = m_engine.display_sxml_content(p);
            *found = m_engine.UpdateDateTime(p);
            m_engine.observer = nullptr;
        },
        [this, details, found] {
            textBox2->setPlainText(q(details->value_or(std::string())));
            if (!*found)
                return;
            const TraceSelection& c = m_engine.settings.selection;
            const bool times = c.time_window_mode;
            dateTimePicker_min->setEnabled(times);
            dateTimePicker_max->setEnabled(times);
            numericUpDown_start_trace->setEnabled(!times);
            numericUpDown_end_trace->setEnabled(!times);
            if (times) {
                dateTimePicker_min->setDateTime(to_qt(c.start_time));
                dateTimePicker_max->setDateTime(to_qt(c.end_time));
            } else {
                // A line of more traces than the fields' usual range must still be selectable whole.
                const int last =
                    static_cast<int>(std::min<std::int64_t>(c.end_trace, std::numeric_limits<int>::max()));
                for (QSpinBox* box : {numericUpDown_start_trace, numericUpDown_end_trace})
                    box->setMaximum(std::max(1000000, last));
                numericUpDown_start_trace->setValue(0);
                numericUpDown_end_trace->setValue(last);
            }
        });
}

void Form1::button7_Click() {
    if (m_job.running())
        return;
    const QListWidgetItem* item = listBox_kelpie->currentItem();
    if (!item || item->text().trimmed().isEmpty()) {
        show_status("Double click a file of the list first");
        return;
    }
    const QString folder = choose_folder("Enter path for output");
    if (folder.isEmpty())
        return;
    start_batch("partial", {s(item->text())}, folder,
                [selection = settings_from_controls().selection](
                    ConversionEngine& engine, const std::string& path, const std::string& dir) {
                    return decode_input(engine, path, dir, selection);
                });
}

// ------------------------------------------------------------------ what the engine reports

void Form1::set_stage_colour(QLabel* label, const char* colour) {
    label->setStyleSheet(QString("color: %1").arg(colour));
}

void Form1::show_stage(const QString& stage, const QString& file) {
    show_status(stage + " " + file);
    if (m_jobKind != "encode")
        return;
    QLabel* label = stage == "Scanning Input Segy File"       ? label_prescan
                    : stage == "Transcribing Input Segy File" ? label_transcribe
                    : stage == "Converting To JPEG2000"       ? label_convert_to_jpeg2000
                    : stage == "Generating Rejected Segy"     ? label_calculate_RMS_error
                                                              : nullptr;
    if (!label)
        return;
    if (label == label_prescan) {
        // A new file: every stage is queued again.
        for (QLabel* l : {label_prescan, label_transcribe, label_convert_to_jpeg2000})
            set_stage_colour(l, kRed);
        if (checkBox1->isChecked())
            set_stage_colour(label_calculate_RMS_error, kRed);
        label_input_file->setText(file);
        for (int i = 0; i < listBox_input_files->count(); ++i)
            if (listBox_input_files->item(i)->text() == file) {
                listBox_input_files->setCurrentRow(i);
                break;
            }
    } else if (m_runningStage) {
        set_stage_colour(m_runningStage, kGray);
    }
    m_runningStage = label;
    m_blinkGreen = false;
    m_blink->start();
}

void Form1::blink() {
    if (!m_runningStage)
        return;
    m_blinkGreen = !m_blinkGreen;
    set_stage_colour(m_runningStage, m_blinkGreen ? kGreen : kRed);
}

void Form1::show_progress(qint64 done, qint64 total) {
    const int percent = total > 0 ? static_cast<int>(std::min<qint64>(100, done * 100 / total)) : 0;
    toolStripProgressBar->setValue(percent);
    if (m_jobKind == "scan")
        show_status("Scanning " + QString::number(done) + " traces ");
}

void Form1::show_status(const QString& text) {
    static const QString bits = "Calculated  Bits/Sample ";
    if (text.startsWith(bits)) {
        label_calculated_bits_sample->setText(text.mid(bits.size()));
        return;
    }
    toolStripStatusLabel->setText(text);
}

void Form1::show_message(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName("message");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void Form1::add_problem(const QString& file, const QString& text, bool error) {
    if (error) {
        ++m_errors;
        show_status(QFileInfo(file).fileName() + ": " + text);
    }
    m_problems.append(file + ": " + text);
}

// ------------------------------------------------------------------ Spectra tab

bool Form1::open_spectra_file(int row) {
    SP_file_name = listBox_input_files->item(row)->text();
    if (!SP_segy.Open(s(SP_file_name))) {
        // Nothing to show from a file that does not open; say why instead of drawing stale traces.
        label_current_segy_file->setText(
            SP_file_name + ": cannot be opened" +
            (SP_segy.GetLayout().error.empty() ? QString() : ": " + q(SP_segy.GetLayout().error)));
        SP_segy.Close();
        return false;
    }
    SP_file_open = true;
    SP_trace.SetN(SP_segy.GetSamples());
    label_current_segy_file->setText(SP_file_name);
    return true;
}

void Form1::GetNextTrace() {
    SP_segy.Read(SP_trace, SP_trace_number);
    if (SP_trace_number < SP_segy.m_nTraces - 1)
        ++SP_trace_number;
}

bool Form1::spectra_ready() const {
    const QListWidgetItem* item = listBox_input_files->currentItem();
    return SP_file_open && item && item->isSelected();
}

void Form1::draw(const chart_view& view, const QString& note) {
    fastLine1->clear();
    fastLine2->clear();
    tChart1->chart()->setTitle(q(chart_header(s(SP_file_name), SP_trace_number)));
    m_leftAxis->setTitleText(q(std::string(view.left_title)));
    m_bottomAxis->setTitleText(q(std::string(view.bottom_title)));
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
    tChart1->chart()->zoomReset();
    if (xmin <= xmax && ymin <= ymax) {
        // Decibels are below the peak, which shows as 0 dB; a flat line gets some room around it.
        if (view.left_title == kSpectrumTitle)
            ymax = 0.0;
        if (ymax - ymin < 1e-12 * std::max(1.0, std::fabs(ymax))) {
            ymin -= std::max(1.0, std::fabs(ymin) * 0.1);
            ymax += std::max(1.0, std::fabs(ymax) * 0.1);
        }
        // The time or frequency axis ends where the data end, with ticks at round values. Fixed ticks
        // while the range changes: the step of the last view over this view's range could be millions.
        const double x1 = xmax > xmin ? xmax : xmin + 1.0;
        const double step = std::pow(10.0, std::floor(std::log10((x1 - xmin) / 6.0)));
        const double ratio = (x1 - xmin) / step;
        const double unit = ratio > 30 ? 5 * step : ratio > 12 ? 2 * step : step;
        m_bottomAxis->setTickType(QValueAxis::TicksFixed);
        m_bottomAxis->setRange(xmin, x1);
        m_bottomAxis->setTickAnchor(0.0);
        m_bottomAxis->setTickInterval(unit);
        m_bottomAxis->setLabelFormat(unit >= 1      ? "%.0f"
                                     : unit >= 0.1  ? "%.1f"
                                     : unit >= 0.01 ? "%.2f"
                                                    : "%.3g");
        m_bottomAxis->setTickType(QValueAxis::TicksDynamic);
        m_leftAxis->setRange(ymin, ymax);
        m_leftAxis->applyNiceNumbers();
    }
    if (!note.isEmpty())
        tChart1->chart()->setTitle(tChart1->chart()->title() + "<br>" + note);
}

QString Form1::band_note() const {
    const trace_samples t = samples_of(SP_trace);
    if (t.interval_us <= 0)
        return {};
    const double nyquist = 0.5e6 / t.interval_us;
    if (numericUpDown_lo_cut->value() < nyquist)
        return {};
    return QString("Low Cut is not below this trace's Nyquist frequency (%1 Hz): the band passes nothing")
        .arg(nyquist, 0, 'g', 6);
}

void Form1::button_see_single_trace_Click() {
    if (!SP_file_open)
        return;
    GetNextTrace();
    if (const auto view = trace_view(samples_of(SP_trace)))
        draw(*view);
}

void Form1::show_view(
    const std::function<std::optional<chart_view>(const trace_samples&, const spectral_band&)>& make,
    bool filtered, bool advance) {
    if (!spectra_ready())
        return;
    if (SP_trace_number <= 0)
        GetNextTrace();
    const spectral_band band{static_cast<double>(numericUpDown_lo_cut->value()),
                             static_cast<double>(numericUpDown_hi_cut->value()),
                             static_cast<double>(numericUpDown_taper->value())};
    if (const auto view = make(samples_of(SP_trace), band))
        draw(*view, filtered ? band_note() : QString());
    if (advance)
        GetNextTrace();
}

void Form1::button_compute_single_spectra_Click() {
    show_view([](const trace_samples& t, const spectral_band&) { return spectrum_view(t); }, false, false);
}

void Form1::button1_Click_1() {
    show_view(filter_response_view, true, false);
}

void Form1::button3_Click() {
    show_view(filtered_traces_view, true, false);
}

void Form1::button_compute_stacked_spectra_Click() {
    const double exponent = numericUpDown_SP_envelope_exponent->value();
    show_view([exponent](const trace_samples& t,
                         const spectral_band& b) { return filtered_envelope_view(t, b, exponent); },
              true, true);
}

void Form1::button4_Click() {
    const double exponent = numericUpDown_SP_envelope_exponent->value();
    const double clip = numericUpDown_clipping->value();
    show_view(
        [exponent, clip](const trace_samples& t, const spectral_band& b) {
            return clipped_envelope_view(t, b, exponent, clip);
        },
        true, true);
}

void Form1::button1_Click() {
    if (listBox_input_files->count() == 0) {
        label_current_segy_file->setText("No entries in input list");
        return;
    }
    const QListWidgetItem* current = listBox_input_files->currentItem();
    int row = current && current->isSelected() ? listBox_input_files->currentRow() + 1 : 0;
    for (; row < listBox_input_files->count(); ++row)
        if (isSEGY(s(listBox_input_files->item(row)->text())))
            break;
    if (row >= listBox_input_files->count()) {
        label_current_segy_file->setText("Past end of input list");
        return;
    }
    listBox_input_files->setCurrentRow(row);
    if (SP_file_open) {
        SP_segy.Close();
        SP_file_open = false;
    }
    // The new file is shown from its first trace, as entering the tab shows it.
    if (open_spectra_file(row)) {
        SP_trace_number = 0;
        button_see_single_trace_Click();
    }
}

} // namespace kelpie::ui
