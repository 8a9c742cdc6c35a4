/*
 * Builds the tab that turns the entries of a shared input list into encoded output, and tracks the
 * run on four stage labels. The left panel holds the expedition details and the Start and Cancel
 * buttons; the right side holds the compression and filter settings. read_settings copies all of
 * these into a ConversionSettings for the batch. Start asks window_state for an output folder and
 * starts an "encode" batch over every list entry. window_state's job and stage signals then drive
 * the Start button and the label colours, while a 250 ms timer makes the running stage's label
 * blink.
 */
#include "segy_to_kelpie_tab.h"

#include "controls.h"
#include "pipelines/batch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

namespace kelpie::ui {

namespace {

// Stage colours: red means queued, or stopped by a cancel; a running stage alternates green and
// red; gray means finished, or not part of the run.
const char* const kRed = "red";
const char* const kGreen = "green";
const char* const kGray = "gray";

// Replaces the label's whole style sheet, so any other style set on a stage label would be lost at
// the next colour change.
void set_stage_colour(QLabel* label, const char* colour) {
    label->setStyleSheet(QString("color: %1").arg(colour));
}

// Choices for the instrument combo box, which the constructor presets to "HUNTEC".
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

// The expedition identifiers of a list file: one a line, blank lines, comments (#) and surrounding blanks
// left out.
QStringList read_expedition_ids(const QString& path) {
    QStringList ids;
    QFile file(path);
    // A missing or unreadable file gives an empty list, so the expedition combo box starts empty
    // and the id starts as empty text.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return ids;
    QTextStream in(&file);
    while (!in.atEnd()) {
        // Trimming comes before the '#' test, so indented comment lines are dropped too; a '#'
        // later in a line stays part of the id.
        const QString line = in.readLine().trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            ids.append(line);
    }
    return ids;
}

} // namespace

segy_to_kelpie_tab::segy_to_kelpie_tab(window_state& state, QListWidget& input_files,
                                       const QString& application_directory, QWidget* parent)
    : QWidget(parent), m_state(state), listBox_input_files(input_files) {
    setObjectName("tabPage2");

    // The expedition: who recorded what with which instrument.
    auto* panel = named(new QFrame(this), "panel1");
    panel->setFrameShape(QFrame::StyledPanel);
    comboBox1 = named(new QComboBox(panel), "comboBox1");
    // Editable, so an id not in the file can be typed in; typed text reaches m_expeditionId
    // through the currentTextChanged connection made further down.
    comboBox1->setEditable(true);
    comboBox1->addItems(read_expedition_ids(QDir(application_directory).filePath("expeditions.txt")));
    text_expedition_comments = named(new QPlainTextEdit(panel), "text_expedition_comments");
    comboBox_data_type = named(new QComboBox(panel), "comboBox_data_type");
    comboBox_data_type->addItems({"BATHYMETRY", "LOW KHZ BATHYMETRY", "SEISMIC", "SIDESCAN"});
    comboBox_data_type->setCurrentText("SEISMIC");
    comboBox_instrument_type = named(new QComboBox(panel), "comboBox_instrument_type");
    comboBox_instrument_type->addItems(kInstruments);
    comboBox_instrument_type->setCurrentText("HUNTEC");
    text_instrument_comments = named(new QPlainTextEdit(panel), "text_instrument_comments");
    // Caps the instrument comments box at about four text lines.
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
    numericUpDown_bits_per_sample = int_field(this, "numericUpDown_bits_per_sample", 4, 32, 21);
    // Shows "0" until window_state's calculated_bits_changed signal replaces the text.
    label_calculated_bits_sample = named(new QLabel("0", this), "label_calculated_bits_sample");
    numericUpDown_prescribed_compression_ratio =
        int_field(this, "numericUpDown_prescribed_compression_ratio", 1, 100, 10);
    numericUpDown_quality_layers = int_field(this, "numericUpDown_quality_layers", 1, 10, 10);
    checkBox_prefilter_trace = named(new QCheckBox("PreFilter Trace", this), "checkBox_prefilter_trace");
    numericUpDownLoEnd = int_field(this, "numericUpDownLoEnd", 0, 1000000000, 0);
    numericUpDownHiEnd = int_field(this, "numericUpDownHiEnd", 0, 1000000000, 10000);
    numericUpDown_taper2 = int_field(this, "numericUpDown_taper2", 0, 1000000000, 300);
    numericUpDown_envelope_ratio =
        decimal_field(this, "numericUpDown_envelope_ratio", 0.1, 1.0, 0.01, 2, 0.60);
    numericUpDown_SEGY_clipping =
        decimal_field(this, "numericUpDown_SEGY_clipping", 1.0, 100.0, 0.1, 3, 100.0);
    checkBox_calculate_envelope =
        named(new QCheckBox("Calculate Signal Power Envelope", this), "checkBox_calculate_envelope");
    checkBox_half_wave_rectified =
        named(new QCheckBox("Calculate Half Wave Rectified", this), "checkBox_half_wave_rectified");
    checkBox_reversible = named(new QCheckBox("Reversible Transform (5x3)", this), "checkBox_reversible");
    checkBox_make_local_copy =
        named(new QCheckBox("Make Local Copy for Processing", this), "checkBox_make_local_copy");
    checkBox_create_thumbnail =
        named(new QCheckBox("Create Thumbnail BMP", this), "checkBox_create_thumbnail");
    // Hidden, but read_settings still passes its checked state on.
    checkBox_create_thumbnail->setVisible(false);
    checkBox1 = named(new QCheckBox("Create Rejected Energy SEGY File", this), "checkBox1");
    // Hidden and disabled, so the user cannot click it; toggle_noise_file changes it through
    // setChecked, which still works on a disabled box.
    checkBox1->setVisible(false);
    checkBox1->setEnabled(false);
    label_input_file = named(new QLabel("Current File", this), "label_input_file");
    {
        QFont f = label_input_file->font();
        f.setPointSizeF(9.75);
        f.setItalic(true);
        label_input_file->setFont(f);
        label_input_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label_input_file->setWordWrap(true);
    }
    // One heading per Stage, captioned by stage_caption; show_stage maps each incoming Stage back
    // to its label.
    label_prescan = named(heading(stage_caption(Stage::scanning), this), "label_prescan");
    label_transcribe = named(heading(stage_caption(Stage::transcribing), this), "label_transcribe");
    label_convert_to_jpeg2000 =
        named(heading(stage_caption(Stage::encoding), this), "label_convert_to_jpeg2000");
    label_calculate_RMS_error =
        named(heading(stage_caption(Stage::rejected_energy), this), "label_calculate_RMS_error");
    for (QLabel* l : {label_prescan, label_transcribe, label_convert_to_jpeg2000})
        set_stage_colour(l, kRed);
    // The rejected-energy stage starts gray and hidden, because its checkbox starts unchecked.
    set_stage_colour(label_calculate_RMS_error, kGray);
    label_calculate_RMS_error->setVisible(false);

    auto* grid = new QGridLayout;
    int row = 0;
    // Captures row by reference, so each call puts its caption and field on the next grid row.
    auto add = [&](const QString& caption, QWidget* field) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        grid->addWidget(field, row, 1, Qt::AlignLeft);
        ++row;
    };
    add("Maximum Bits/Sample", numericUpDown_bits_per_sample);
    add("Calculated  Bits/Sample", label_calculated_bits_sample);
    add("Prescribed Compression Ratio", numericUpDown_prescribed_compression_ratio);
    add("Number of Quality Layers", numericUpDown_quality_layers);
    // An empty stretching third column keeps the fields in column 1 at their natural width.
    grid->setColumnStretch(2, 1);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(checkBox_prefilter_trace);
    for (auto [caption, field] : {std::pair<const char*, QSpinBox*>{"Lo (Hz)", numericUpDownLoEnd},
                                  {"Hi (Hz)", numericUpDownHiEnd},
                                  {"Taper (Hz)", numericUpDown_taper2}}) {
        auto* cell = new QVBoxLayout;
        cell->addWidget(new QLabel(caption, this));
        cell->addWidget(field);
        filterRow->addLayout(cell);
    }
    filterRow->addStretch(1);
    auto* shapeRow = new QHBoxLayout;
    for (auto [caption, field] :
         {std::pair<const char*, QDoubleSpinBox*>{"Envelope\nExponent", numericUpDown_envelope_ratio},
          {"Clipping \nFactor (%)", numericUpDown_SEGY_clipping}}) {
        shapeRow->addWidget(new QLabel(caption, this));
        shapeRow->addWidget(field);
        // Leaves about three characters of space after each field.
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
    right->addWidget(named(heading("Compression Parameters", this, 18, true), "label13"), 0,
                     Qt::AlignHCenter);
    right->addLayout(grid);
    right->addLayout(filterRow);
    right->addLayout(shapeRow);
    right->addLayout(options);
    right->addStretch(1);
    right->addLayout(stages);

    auto* layout = new QHBoxLayout(this);
    // The stretch factors 2 and 3 give the expedition panel two fifths of the spare width and the
    // settings three fifths.
    layout->addWidget(panel, 2);
    layout->addSpacing(fontMetrics().averageCharWidth() * 2);
    layout->addLayout(right, 3);

    m_blink = new QTimer(this);
    // At 250 ms per tick, the running label changes colour four times a second, a full green-red
    // cycle every 500 ms.
    m_blink->setInterval(250);
    connect(m_blink, &QTimer::timeout, this, &segy_to_kelpie_tab::blink);

    // Envelope and half-wave rectification exclude each other. Checking one unchecks the other,
    // and the envelope box sets the maximum bits: 16 when on, 21 when off. For example, checking
    // half-wave while the envelope is on unchecks the envelope, whose handler then resets the bits
    // to 21, overwriting any value typed in by hand.
    connect(checkBox_calculate_envelope, &QCheckBox::toggled, this, [this](bool on) {
        numericUpDown_bits_per_sample->setValue(on ? 16 : 21);
        if (on)
            checkBox_half_wave_rectified->setChecked(false);
    });
    connect(checkBox_half_wave_rectified, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            checkBox_calculate_envelope->setChecked(false);
    });
    // Red means the rejected-energy stage will run, gray that it will be skipped.
    connect(checkBox1, &QCheckBox::toggled, this,
            [this](bool on) { set_stage_colour(label_calculate_RMS_error, on ? kRed : kGray); });
    // m_expeditionId follows the combo box text, typed or picked; read_settings reads this copy.
    connect(comboBox1, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { m_expeditionId = t; });
    // Connects a signal to a signal, so every clipping change made here, by hand or by setValue,
    // is passed on as this tab's clipping_changed.
    connect(numericUpDown_SEGY_clipping, &QDoubleSpinBox::valueChanged, this,
            &segy_to_kelpie_tab::clipping_changed);
    connect(button_start, &QPushButton::clicked, this, &segy_to_kelpie_tab::button_start_Click);
    connect(button_cancel, &QPushButton::clicked, this, &segy_to_kelpie_tab::Cancel_Processing);

    // Start is disabled for any job kind, not only "encode", and is enabled again when that job
    // finishes.
    connect(&m_state, &window_state::job_started, this, [this] { set_job_controls_enabled(false); });
    connect(&m_state, &window_state::job_finished, this, &segy_to_kelpie_tab::stages_ended);
    connect(&m_state, &window_state::stage_started, this, &segy_to_kelpie_tab::show_stage);
    connect(&m_state, &window_state::calculated_bits_changed, label_calculated_bits_sample, &QLabel::setText);

    if (comboBox1->count() > 0)
        comboBox1->setEditText(comboBox1->itemText(0));
    m_expeditionId = comboBox1->currentText();
}

// Copies the current control values into the settings one by one, with no checks across fields.
// The expedition id comes from m_expeditionId, and the hidden thumbnail and rejected-energy boxes
// are read like the visible ones.
void segy_to_kelpie_tab::read_settings(ConversionSettings& c) const {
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
}

// Copies the five values of the trace analysis tab's settings. Each spin box clamps an
// out-of-range value to its own limits. Setting the clipping value also re-emits clipping_changed
// when the value differs.
void segy_to_kelpie_tab::take_spectra_settings(const spectra_settings& c) {
    numericUpDown_SEGY_clipping->setValue(c.clipping_percent);
    numericUpDown_envelope_ratio->setValue(c.envelope_exponent);
    numericUpDown_taper2->setValue(c.taper_hz);
    numericUpDownLoEnd->setValue(c.lo_hz);
    numericUpDownHiEnd->setValue(c.hi_hz);
}

void segy_to_kelpie_tab::set_clipping(double percent) {
    // The spin box emits valueChanged, and so clipping_changed, only when the value actually
    // changes. A caller that keeps two clipping controls in step therefore stops once they match.
    numericUpDown_SEGY_clipping->setValue(percent);
}

// The checkbox's toggled handler recolours the stage label, red when checked and gray when not;
// this method shows or hides that label to match.
bool segy_to_kelpie_tab::toggle_noise_file() {
    const bool on = !checkBox1->isChecked();
    checkBox1->setChecked(on);
    label_calculate_RMS_error->setVisible(on);
    return on;
}

void segy_to_kelpie_tab::button_start_Click() {
    // A second click while any job runs is ignored, and so is a cancelled folder dialog (empty
    // path).
    if (m_state.job_running())
        return;
    const QString folder = m_state.dialogs.choose_folder("Choose folder for output JP2000 files");
    if (folder.isEmpty())
        return;
    std::vector<std::string> inputs;
    // Every list entry is passed, in list order; the per-file callback skips the non-SEG-Y ones.
    for (int i = 0; i < listBox_input_files.count(); ++i)
        inputs.push_back(s(listBox_input_files.item(i)->text()));
    // The kind "encode" is what show_stage compares against, so stage signals from other jobs do
    // not touch these labels.
    m_state.start_batch("encode", std::move(inputs), folder,
                        [](ConversionEngine& engine, const std::string& path, const std::string& dir) {
                            // Entries that are not SEG-Y are passed over, as the list may hold archives too.
                            if (!isSEGY(path))
                                return FileOutcome::skipped;
                            return encode_input(engine, path, dir);
                        });
}

void segy_to_kelpie_tab::Cancel_Processing() {
    m_state.cancel();
}

void segy_to_kelpie_tab::set_job_controls_enabled(bool enabled) {
    button_start->setEnabled(enabled);
}

// Advances the stage display. A scanning stage marks a new file: every stage goes back to red, the
// file name is shown, and its row is selected in the list. Any other stage turns the previous
// running label gray. For example: scanning, transcribing, then encoding leaves scanning and
// transcribing gray, with encoding blinking. Stages with no label are ignored.
void segy_to_kelpie_tab::show_stage(Stage stage, const QString& file) {
    if (m_state.job_kind() != "encode")
        return;
    QLabel* label = stage == Stage::scanning          ? label_prescan
                    : stage == Stage::transcribing    ? label_transcribe
                    : stage == Stage::encoding        ? label_convert_to_jpeg2000
                    : stage == Stage::rejected_energy ? label_calculate_RMS_error
                                                      : nullptr;
    if (!label)
        return;
    if (label == label_prescan) {
        // A new file: every stage is queued again.
        for (QLabel* l : {label_prescan, label_transcribe, label_convert_to_jpeg2000})
            set_stage_colour(l, kRed);
        // The rejected-energy label is re-queued only when that stage is enabled; otherwise it
        // keeps its gray.
        if (checkBox1->isChecked())
            set_stage_colour(label_calculate_RMS_error, kRed);
        label_input_file->setText(file);
        // Selects the first row whose text equals the file path; if no row matches, the selection
        // stays where it was.
        for (int i = 0; i < listBox_input_files.count(); ++i)
            if (listBox_input_files.item(i)->text() == file) {
                listBox_input_files.setCurrentRow(i);
                break;
            }
    } else if (m_runningStage) {
        set_stage_colour(m_runningStage, kGray);
    }
    m_runningStage = label;
    // Resetting the phase makes the first tick after a stage starts show green; start() also
    // restarts the 250 ms interval.
    m_blinkGreen = false;
    m_blink->start();
}

void segy_to_kelpie_tab::blink() {
    // A tick can arrive after the running label is cleared; it changes nothing then.
    if (!m_runningStage)
        return;
    m_blinkGreen = !m_blinkGreen;
    set_stage_colour(m_runningStage, m_blinkGreen ? kGreen : kRed);
}

// Stops the blinking and sets the final colour of the running label only. Labels that never ran
// keep their red, and finished ones keep their gray. Start is enabled again.
void segy_to_kelpie_tab::stages_ended(bool cancelled) {
    m_blink->stop();
    if (m_runningStage) {
        // A stage ended by a cancel stays red.
        set_stage_colour(m_runningStage, cancelled ? kRed : kGray);
        m_runningStage = nullptr;
    }
    set_job_controls_enabled(true);
}

} // namespace kelpie::ui
