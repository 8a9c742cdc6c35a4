// The desktop window driven by its controls' object names on the offscreen platform: defaults, couplings,
// the input list, scans, batches, cancelling, partial sections, the Spectra views and the help window.
#include "analysis/histogram_curve.h"
#include "analysis/trace_views.h"
#include "pipelines/ConversionEngine.h"
#include "segy/SampleGenerator.h"
#include "support/test_support.h"
#include "ui/Form1.h"
#include "ui/histogram.h"
#include "ui/main_tab.h"
#include "ui/processing_help.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace kelpie::ui {
namespace {

namespace fs = std::filesystem;
using test::temp_folder;

// One application for the whole program, made before the first test and gone before the program's own
// statics (a function-local static outlives Qt's and crashes at exit).
class QtEnvironment : public ::testing::Environment {
  public:
    // The platform plugin is chosen when QApplication is built, so offscreen is set before that,
    // and only when the caller has not named a platform.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

  private:
    // QApplication keeps references to argc and argv, so both live in this object for as long as
    // the application does; argv names the program test_ui and ends with a null entry.
    int m_argc = 1;
    char m_name[8] = "test_ui";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};
// Registered during static initialisation, so the application exists before any test runs; gtest
// takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Lets queued calls and timers run until `done` holds or the time is up.
template <class Done> bool run_until(Done done, int ms = 60000) {
    // Events are handled in slices of at most 20 ms, so a timer or queued call never waits long.
    // The last processEvents flushes what the final slice left, and done is asked once more so
    // that a condition met late still counts.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    return done();
}

// A synthetic line; with `times` false every trace header's recording time (bytes 157-166) is zero.
std::string synthetic(const temp_folder& dir, const std::string& name, std::int32_t traces = 40,
                      bool times = true, std::int32_t samples = 500) {
    SyntheticLineOptions o;
    o.traces = traces;
    o.samples = samples;
    const std::string path = dir / name;
    std::string error;
    // A failed write throws with the generator's message, failing the test that asked for the
    // line.
    if (!WriteSyntheticLine(path, o, &error))
        throw std::runtime_error(error);
    if (!times) {
        auto bytes = test::read_file(path);
        // Each trace is a 240-byte header followed by 4-byte samples, so 500 samples give 2240
        // bytes; the first trace follows the 3600-byte file header.
        const std::size_t trace_bytes = 240 + 4 * static_cast<std::size_t>(samples); // IBM floats
        // Only whole traces are touched, and in each header the zero-based offsets 156 to 165 are
        // cleared.
        for (std::size_t at = 3600; at + trace_bytes <= bytes.size(); at += trace_bytes)
            std::fill(bytes.begin() + static_cast<long>(at + 156),
                      bytes.begin() + static_cast<long>(at + 166), 0);
        test::write_file(path, bytes);
    }
    return path;
}

QList<QPointF> points_of(const chart_series& s) {
    // The x and y vectors are paired by index.
    QList<QPointF> p;
    for (std::size_t i = 0; i < s.x.size(); ++i)
        p.append(QPointF(s.x[i], s.y[i]));
    return p;
}

class WindowTest : public ::testing::Test {
  protected:
    // Conversions run codecs by name, so the built codec programs go on PATH before the window is
    // made; the window is given the program folder to find the files kept beside it.
    void SetUp() override {
        test::use_built_codecs();
        w = std::make_unique<Form1>(QString::fromStdString(test::program_folder().string()));
        // The folder dialog is replaced: each call records its caption in asked and answers with
        // folder. A test therefore sets folder before starting a job and checks asked afterwards.
        w->dialogs().choose_folder = [this](const QString& caption) {
            asked.append(caption);
            return folder;
        };
    }
    void TearDown() override {
        // The window goes first, then pending events such as deferred deletions are handled, so
        // nothing from one test reaches the next.
        w.reset();
        QApplication::processEvents();
    }
    template <class T> T* child(const char* name) {
        // A missing control records a failure naming it but still returns null, so tests that go
        // on to use it assert first.
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // The Main tab, which holds the input list and adds to it what the File menu's dialogs choose.
    main_tab* input_list() { return child<main_tab>("Main"); }
    bool wait_for_job() {
        // True once the window's job has ended within run_until's default of 60 seconds.
        return run_until([this] { return !w->job_running(); });
    }

    std::unique_ptr<Form1> w;
    QString folder;
    QStringList asked;
};

// ------------------------------------------------------------------ layout and defaults

TEST_F(WindowTest, StartsWithTheDefaultsOfEveryControl) {
    EXPECT_EQ(w->windowTitle(), "Kelpie March 2016 Windows 7 and Up");
    // Four tabs, the first one selected, each checked for its object name and caption in order.
    auto* tabs = child<QTabWidget>("tabControl1");
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->currentIndex(), 0);
    const char* pages[] = {"Main", "tabPage3", "tabPage2", "tabPage1"};
    const char* captions[] = {"Main", "Spectra", "Convert SEGY to Kelpie", "Convert Kelpie to SEGY"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tabs->widget(i)->objectName(), pages[i]);
        EXPECT_EQ(tabs->tabText(i), captions[i]);
    }

    // A decimals value of 0 picks a QSpinBox; any other value picks a QDoubleSpinBox, whose
    // decimals are checked too.
    struct Number {
        const char* name;
        double lo, hi, step, value;
        int decimals;
    };
    const Number numbers[] = {
        {"numericUpDown_lo_cut", 0, 1e9, 1, 800, 0},
        {"numericUpDown_hi_cut", 1, 1e9, 1, 50000, 0},
        {"numericUpDown_taper", 1, 1e9, 1, 300, 0},
        {"numericUpDown_SP_envelope_exponent", 0.25, 1, 0.05, 0.6, 2},
        {"numericUpDown_clipping", 1, 100, 1, 100, 3},
        {"numericUpDown_bits_per_sample", 4, 32, 1, 21, 0},
        {"numericUpDown_prescribed_compression_ratio", 1, 100, 1, 10, 0},
        {"numericUpDown_quality_layers", 1, 10, 1, 10, 0},
        {"numericUpDownLoEnd", 0, 1e9, 1, 0, 0},
        {"numericUpDownHiEnd", 0, 1e9, 1, 10000, 0},
        {"numericUpDown_taper2", 0, 1e9, 1, 300, 0},
        {"numericUpDown_envelope_ratio", 0.1, 1, 0.01, 0.6, 2},
        {"numericUpDown_SEGY_clipping", 1, 100, 0.1, 100, 3},
        {"numericUpDown_start_trace", 0, 1e6, 1, 0, 0},
        {"numericUpDown_end_trace", 0, 1e6, 1, 0, 0},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.name);
        if (n.decimals == 0) {
            auto* box = child<QSpinBox>(n.name);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->minimum(), n.lo);
            EXPECT_EQ(box->maximum(), n.hi);
            EXPECT_EQ(box->singleStep(), n.step);
            EXPECT_EQ(box->value(), n.value);
        } else {
            auto* box = child<QDoubleSpinBox>(n.name);
            ASSERT_NE(box, nullptr);
            EXPECT_DOUBLE_EQ(box->minimum(), n.lo);
            EXPECT_DOUBLE_EQ(box->maximum(), n.hi);
            EXPECT_DOUBLE_EQ(box->singleStep(), n.step);
            EXPECT_DOUBLE_EQ(box->value(), n.value);
            EXPECT_EQ(box->decimals(), n.decimals);
        }
    }

    const std::pair<const char*, const char*> checks[] = {
        {"checkBox_show_histograms", "Show Histogram of Amplitudes"},
        {"checkBox_auto_file_name", "Auto-generate file name "},
        {"checkBox_prefilter_trace", "PreFilter Trace"},
        {"checkBox_calculate_envelope", "Calculate Signal Power Envelope"},
        {"checkBox_half_wave_rectified", "Calculate Half Wave Rectified"},
        {"checkBox_reversible", "Reversible Transform (5x3)"},
        {"checkBox_make_local_copy", "Make Local Copy for Processing"},
        {"checkBox_create_thumbnail", "Create Thumbnail BMP"},
        {"checkBox1", "Create Rejected Energy SEGY File"},
        {"checkBox_flip_amplitudes", "Reverse Amplitudes in SEGY Output"}};
    // Every check box starts unchecked.
    for (auto [name, caption] : checks) {
        auto* box = child<QCheckBox>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), caption);
        EXPECT_FALSE(box->isChecked()) << name;
    }
    // The thumbnail and noise boxes exist but are hidden; the noise box is also disabled and
    // follows the noise menu item instead.
    EXPECT_TRUE(child<QCheckBox>("checkBox_create_thumbnail")->isHidden());
    EXPECT_TRUE(child<QCheckBox>("checkBox1")->isHidden());
    EXPECT_FALSE(child<QCheckBox>("checkBox1")->isEnabled());

    const std::pair<const char*, const char*> labels[] = {
        {"label3", "Input Process List"},
        {"label1", "SEGY/Kelpie  File Info"},
        {"label_current_segy_file", "Current SEGY File is unset"},
        {"label2", "Input Expedition Parameters"},
        {"label13", "Compression Parameters"},
        {"label_calculated_bits_sample", "0"},
        {"label_input_file", "Current File"},
        {"label_prescan", "Scanning Input Segy File"},
        {"label_transcribe", "Transcribing Input Segy File"},
        {"label_convert_to_jpeg2000", "Converting To JPEG2000"},
        {"label_calculate_RMS_error", "Generating Rejected Segy"},
        {"label20", "Input Kelpie Process List"},
        {"label21", "Current File Details"}};
    for (auto [name, caption] : labels)
        EXPECT_EQ(child<QLabel>(name)->text(), caption);
    EXPECT_TRUE(child<QLabel>("label_calculate_RMS_error")->isHidden());

    const std::pair<const char*, const char*> buttons[] = {
        {"button_clear_input_listbox", "Clear Entire List"},
        {"button_clear_selected", "Clear Selected"},
        {"button_get_next_segy_file", "Get Next SEGY File"},
        {"button_see_single_trace", "See Next Trace"},
        {"button_start", "Start"},
        {"button_cancel", "Cancel"},
        {"button2", "Batch Convert to SEGY"},
        {"button7", "Generate partial section  SEGY"}};
    for (auto [name, caption] : buttons)
        EXPECT_EQ(child<QPushButton>(name)->text(), caption);
    // The two-line buttons keep their caption whole in the tool tip.
    const std::pair<const char*, const char*> analysis[] = {
        {"button_compute_single_spectra", "Compute Single Spectra"},
        {"button1", "Compute Filter Spectral Response"},
        {"button3", "Show Filtered and Unfilterd Traces"},
        {"button_compute_stacked_spectra", "Show Filtered Trace Envelope"},
        {"button4", "Show Clipped  Filtered Trace Envelope"}};
    for (auto [name, caption] : analysis)
        EXPECT_EQ(child<QPushButton>(name)->toolTip(), caption);

    const std::pair<const char*, const char*> actions[] = {{"openToolStripMenuItem", "Open SEGY Files"},
                                                           {"exitToolStripMenuItem", "OPEN Kelpie Files"},
                                                           {"exitToolStripMenuItem1", "Exit"},
                                                           {"toolStripMenuItem1", "Enable SEGY Noise File"},
                                                           {"helpToolStripMenuItem1", "Help"}};
    for (auto [name, caption] : actions)
        EXPECT_EQ(child<QAction>(name)->text(), caption);
    EXPECT_EQ(child<QMenu>("toolStripMenuItem2")->title(), "Compressor Options");
    EXPECT_NE(child<QLineEdit>("toolStripTextBox1"), nullptr);

    auto* expedition = child<QComboBox>("comboBox1");
    // The expedition box is filled from expeditions.txt in the program folder, so an empty box
    // means that file is missing; its first entry is selected.
    ASSERT_GT(expedition->count(), 0) << "expeditions.txt beside the program";
    EXPECT_EQ(expedition->currentText(), expedition->itemText(0));
    EXPECT_EQ(child<QComboBox>("comboBox_data_type")->currentText(), "SEISMIC");
    auto* instruments = child<QComboBox>("comboBox_instrument_type");
    EXPECT_EQ(instruments->currentText(), "HUNTEC");
    EXPECT_EQ(instruments->count(), 55);
    EXPECT_EQ(child<QListWidget>("listBox_input_files")->count(), 0);
    auto* kelpie_list = child<QListWidget>("listBox_kelpie");
    // The archive list starts with one item holding a single space rather than with no items.
    ASSERT_EQ(kelpie_list->count(), 1);
    EXPECT_EQ(kelpie_list->item(0)->text(), " ");
    for (const char* name : {"dateTimePicker_min", "dateTimePicker_max"}) {
        auto* picker = child<QDateTimeEdit>(name);
        EXPECT_FALSE(picker->isEnabled());
        EXPECT_EQ(picker->displayFormat(), "MM/dd/yy HH:mm");
        EXPECT_EQ(picker->dateTime(), QDateTime(QDate(2009, 1, 22), QTime(0, 0)));
    }

    // The Spectra chart starts blank, with two line series, no legend and titled axes.
    auto* chart = child<QChartView>("tChart1")->chart();
    EXPECT_EQ(chart->title(), "Blank Title");
    EXPECT_FALSE(chart->legend()->isVisible());
    ASSERT_EQ(chart->series().size(), 2);
    EXPECT_EQ(static_cast<QLineSeries*>(chart->series()[0])->color(), QColor(68, 102, 163));
    EXPECT_EQ(static_cast<QLineSeries*>(chart->series()[1])->color(), QColor(243, 156, 53));
    EXPECT_EQ(chart->axes(Qt::Vertical).front()->titleText(), "Amplitude");
    EXPECT_EQ(chart->axes(Qt::Horizontal).front()->titleText(), "Time (sec)");
}

TEST_F(WindowTest, ExpeditionListLeavesOutBlanksAndComments) {
    // The list beside the program fills the Expedition ID box, its first entry shown; without a list the
    // box is empty.
    temp_folder listed("ui"), unlisted("ui-none");
    // The list mixes a comment line, an entry with spaces around it, an empty line and an entry
    // ending in CR LF; only the two trimmed entries are expected.
    test::write_file(listed / "expeditions.txt",
                     {'#', ' ', 'x', '\n', ' ', 'A', '1', ' ', '\n', '\n', 'B', '2', '\r', '\n'});
    // For the unlisted case expected.value(0) is an empty string, which matches the current text
    // of an empty box.
    const std::pair<const temp_folder*, QStringList> cases[] = {{&listed, {"A1", "B2"}}, {&unlisted, {}}};
    for (const auto& [list_folder, expected] : cases) {
        // Each window reads the list from the folder it is given, not from the build's program
        // folder.
        Form1 window(QString::fromStdString(list_folder->path().string()));
        auto* box = window.findChild<QComboBox*>("comboBox1");
        ASSERT_NE(box, nullptr);
        QStringList ids;
        for (int i = 0; i < box->count(); ++i)
            ids.append(box->itemText(i));
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(box->currentText(), expected.value(0));
    }
}

// ------------------------------------------------------------------ couplings

TEST_F(WindowTest, EnvelopeHalfWaveAndBitsFollowEachOther) {
    auto* envelope = child<QCheckBox>("checkBox_calculate_envelope");
    auto* half = child<QCheckBox>("checkBox_half_wave_rectified");
    auto* bits = child<QSpinBox>("numericUpDown_bits_per_sample");
    // Half-wave first, then envelope: the envelope wins, unchecks half-wave and sets 16 bits.
    half->setChecked(true);
    envelope->setChecked(true);
    EXPECT_EQ(bits->value(), 16);
    EXPECT_FALSE(half->isChecked());
    // Turning the envelope off restores 21 bits, whatever value was typed in between.
    bits->setValue(12);
    envelope->setChecked(false);
    EXPECT_EQ(bits->value(), 21);
    // Checking half-wave after the envelope unchecks the envelope, and the bits stay at 21.
    envelope->setChecked(true);
    half->setChecked(true);
    EXPECT_FALSE(envelope->isChecked());
    EXPECT_EQ(bits->value(), 21);
}

TEST_F(WindowTest, ClippingFieldsMirrorEachOtherAndHoldTheirRange) {
    auto* spectra = child<QDoubleSpinBox>("numericUpDown_clipping");
    auto* convert = child<QDoubleSpinBox>("numericUpDown_SEGY_clipping");
    spectra->setValue(97.5);
    EXPECT_DOUBLE_EQ(convert->value(), 97.5);
    convert->setValue(42.25);
    EXPECT_DOUBLE_EQ(spectra->value(), 42.25);
    // Zero is below the minimum of 1, so the box clamps to 1 and the mirrored box follows.
    spectra->setValue(0.0);
    EXPECT_DOUBLE_EQ(spectra->value(), 1.0);
    EXPECT_DOUBLE_EQ(convert->value(), 1.0);
    // Another tab selected: the value is copied and nothing is drawn.
    EXPECT_EQ(child<QChartView>("tChart1")->chart()->title(), "Blank Title");
}

TEST_F(WindowTest, EnteringTheConversionTabCopiesTheSpectraSettings) {
    child<QSpinBox>("numericUpDown_lo_cut")->setValue(120);
    child<QSpinBox>("numericUpDown_hi_cut")->setValue(2400);
    child<QSpinBox>("numericUpDown_taper")->setValue(35);
    child<QDoubleSpinBox>("numericUpDown_SP_envelope_exponent")->setValue(0.35);
    child<QDoubleSpinBox>("numericUpDown_clipping")->setValue(99.0);
    // Index 2 is the SEG-Y-to-archive conversion tab, and entering it copies the five Spectra
    // settings.
    child<QTabWidget>("tabControl1")->setCurrentIndex(2);
    EXPECT_EQ(child<QSpinBox>("numericUpDownLoEnd")->value(), 120);
    EXPECT_EQ(child<QSpinBox>("numericUpDownHiEnd")->value(), 2400);
    EXPECT_EQ(child<QSpinBox>("numericUpDown_taper2")->value(), 35);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>("numericUpDown_envelope_ratio")->value(), 0.35);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>("numericUpDown_SEGY_clipping")->value(), 99.0);
    // One way only.
    child<QSpinBox>("numericUpDownLoEnd")->setValue(7);
    EXPECT_EQ(child<QSpinBox>("numericUpDown_lo_cut")->value(), 120);
}

TEST_F(WindowTest, NoiseMenuAlternatesItsCaptionAndTheStageLabel) {
    auto* item = child<QAction>("toolStripMenuItem1");
    auto* box = child<QCheckBox>("checkBox1");
    auto* label = child<QLabel>("label_calculate_RMS_error");
    // Two rounds show that each trigger flips the box, the caption and the label's colour, and
    // that the state comes back to where it began.
    for (int round = 0; round < 2; ++round) {
        item->trigger();
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(item->text(), "Disable SEGY Noise File");
        EXPECT_TRUE(label->styleSheet().contains("red"));
        item->trigger();
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(item->text(), "Enable SEGY Noise File");
        EXPECT_TRUE(label->styleSheet().contains("gray"));
    }
}

// ------------------------------------------------------------------ the input list

TEST_F(WindowTest, InputListKeepsOrderAndDuplicatesAndFiltersArchives) {
    temp_folder dir("ui");
    const std::string a = synthetic(dir, "a.sgy", 4);
    ConversionEngine engine;
    // A real archive made by the engine sits beside a fake one of 64 'x' bytes with the same
    // extension.
    const auto jp2 = engine.convert_segy_to_jp2(a, dir.path().string());
    ASSERT_TRUE(jp2);
    test::write_file(dir / "fake.jp2", std::vector<unsigned char>(64, 'x'));
    auto* list = child<QListWidget>("listBox_input_files");

    QStringList chosen_titles;
    // The file dialog answers by its title: the SEG-Y dialog returns a.sgy twice and the fake
    // archive, and the archive dialog returns the fake archive and the real one.
    w->dialogs().choose_files = [&](const QString& title, const QString&) -> QStringList {
        chosen_titles.append(title);
        return title == "Open Segy Files"
                   ? QStringList{QString::fromStdString(a), QString::fromStdString(a),
                                 QString::fromStdString(dir / "fake.jp2")}
                   : QStringList{QString::fromStdString(dir / "fake.jp2"), QString::fromStdString(*jp2)};
    };
    child<QAction>("openToolStripMenuItem")->trigger();
    child<QAction>("exitToolStripMenuItem")->trigger();
    EXPECT_EQ(chosen_titles, QStringList({"Open Segy Files", "Open Kelpie Files"}));
    ASSERT_EQ(list->count(), 4); // SEG-Y files unchecked, twice; of the archives only the real one
    // The real archive, added last, sits at index 3.
    EXPECT_EQ(list->item(3)->text().toStdString(), *jp2);

    // The JP2 list: the input list's archives, rebuilt on each entry of its tab.
    auto* tabs = child<QTabWidget>("tabControl1");
    // Index 3 is the archive-to-SEG-Y tab. Only the real archive reaches its list, although
    // fake.jp2 also sits in the input list.
    tabs->setCurrentIndex(3);
    auto* kelpie_list = child<QListWidget>("listBox_kelpie");
    ASSERT_EQ(kelpie_list->count(), 1);
    EXPECT_EQ(kelpie_list->item(0)->text().toStdString(), *jp2);
    tabs->setCurrentIndex(0);

    // With no selection and no current item, Clear Selected removes nothing.
    list->clearSelection();
    list->setCurrentItem(nullptr);
    child<QPushButton>("button_clear_selected")->click();
    EXPECT_EQ(list->count(), 4) << "nothing selected: nothing removed";
    // Row 1 is the second copy of a.sgy; once it goes, a.sgy is still first.
    list->setCurrentRow(1);
    child<QPushButton>("button_clear_selected")->click();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text().toStdString(), a);
    child<QPushButton>("button_clear_input_listbox")->click();
    EXPECT_EQ(list->count(), 0);
}

// ------------------------------------------------------------------ scan and histogram

TEST_F(WindowTest, ScanOfARealFileFillsTheReportAndOpensTheHistogram) {
    // Skipped unless the shared data folder holds f3.sgy.
    const fs::path file = test::real_segy_folder() / "f3.sgy";
    if (!fs::exists(file))
        GTEST_SKIP() << test::no_real_segy_files();
    auto* list = child<QListWidget>("listBox_input_files");
    input_list()->add_segy_files({QString::fromStdString(file.string())});
    child<QCheckBox>("checkBox_show_histograms")->setChecked(true);
    list->setCurrentRow(0);
    // A double click on the entry starts a scan as a background job; with Show Histogram checked,
    // the scan also opens the histogram window.
    emit list->itemDoubleClicked(list->item(0));
    EXPECT_TRUE(w->job_running());
    ASSERT_TRUE(wait_for_job());

    // The same report the command-line tool prints, from the same engine call.
    ConversionEngine engine;
    // A fresh engine computes the expected report, and its reader then supplies the bin count and
    // clip ratio used below.
    const std::string expected = engine.report(file.string()).text;
    // Line endings are normalised on both sides before comparing; on the window's side, lone CRs
    // also become LFs.
    EXPECT_EQ(child<QPlainTextEdit>("textBox1")->toPlainText().replace("\r\n", "\n").replace('\r', '\n'),
              QString::fromStdString(expected).replace("\r\n", "\n"));
    EXPECT_EQ(child<QLabel>("toolStripStatusLabel")->text(), "Done! ");

    histogram* window = nullptr;
    // Only a visible histogram counts; if several are visible, the last one found is taken.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<histogram*>(top); h && h->isVisible())
            window = h;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "histogram");
    const CSegyFileIn& r = engine.input_segy;
    const int bins = r.m_nHistogramBins;
    // The curve has bins*clip ratio + 1 points, held between 2 and bins: 100 bins at ratio 0.5
    // give 51 points.
    const int m = std::clamp(static_cast<int>(bins * r.m_dClipRatio + 1), 2, bins);
    auto* view = window->findChild<QChartView*>("chart1");
    ASSERT_NE(view, nullptr);
    auto* series = static_cast<QLineSeries*>(view->chart()->series().front());
    EXPECT_EQ(series->count(), m);
    EXPECT_EQ(series->color(), QColor(68, 102, 163));
    EXPECT_EQ(view->chart()->title().toStdString(), file.string());
    EXPECT_EQ(view->chart()->axes(Qt::Vertical).front()->titleText(), "Cummulative Histogram (%)");
    EXPECT_EQ(view->chart()->axes(Qt::Horizontal).front()->titleText(), "Amplitude/Maximum Amplitude");
    window->close();
}

TEST_F(WindowTest, HistogramOfSilentTracesSaysSoInsteadOfDividingByZero) {
    // 10000 zero counts make the cumulative total zero, so the chart must hold no points and say
    // why in its title.
    const std::vector<std::int32_t> counts(10000, 0);
    histogram h(counts, 0.5, "silent.sgy");
    auto* view = h.findChild<QChartView*>("chart1");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->chart()->series().front()->type(), QAbstractSeries::SeriesTypeLine);
    EXPECT_EQ(static_cast<QLineSeries*>(view->chart()->series().front())->count(), 0);
    EXPECT_TRUE(view->chart()->title().contains("every sample is zero"));
}

// ------------------------------------------------------------------ batches, cancel, partial sections

TEST_F(WindowTest, BatchConvertsEverySegyEntryWithProgress) {
    temp_folder in("ui-in"), out("ui-out");
    input_list()->add_segy_files(
        {QString::fromStdString(synthetic(in, "one.sgy")), QString::fromStdString(synthetic(in, "two.sgy"))});
    test::write_file(in / "notes.txt", {'h', 'i'});
    input_list()->add_segy_files({QString::fromStdString(in / "notes.txt")}); // passed over without a word
    folder = QString::fromStdString(out.path().string());
    // highest keeps the largest progress value seen, because the bar is back at 0 once the job
    // ends.
    int highest = 0;
    QObject::connect(child<QProgressBar>("toolStripProgressBar"), &QProgressBar::valueChanged,
                     [&](int v) { highest = std::max(highest, v); });
    // Start asks once for an output folder, then disables Start and the archive batch button while
    // the job runs.
    child<QPushButton>("button_start")->click();
    EXPECT_EQ(asked, QStringList{"Choose folder for output JP2000 files"});
    EXPECT_FALSE(child<QPushButton>("button_start")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("button2")->isEnabled());
    ASSERT_TRUE(wait_for_job());

    // Both SEG-Y entries become archives named after them, and notes.txt leaves no output.
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"one.jp2", "two.jp2"}));
    EXPECT_GT(highest, 0);
    EXPECT_EQ(child<QProgressBar>("toolStripProgressBar")->value(), 0);
    EXPECT_TRUE(child<QPushButton>("button_start")->isEnabled());
    EXPECT_NE(child<QLabel>("label_calculated_bits_sample")->text(), "0");
    // The current-file label ends on the last file of the batch, and all three stage labels turn
    // grey again.
    EXPECT_EQ(child<QLabel>("label_input_file")->text().toStdString(), in / "two.sgy");
    for (const char* stage : {"label_prescan", "label_transcribe", "label_convert_to_jpeg2000"})
        EXPECT_TRUE(child<QLabel>(stage)->styleSheet().contains("gray")) << stage;
    EXPECT_EQ(child<QLabel>("toolStripStatusLabel")->text(), "Done! ");

    // The JP2 batch of the last tab converts them back whole.
    temp_folder back("ui-back");
    // The new archives join the input list, and the last tab's batch writes each one back as
    // NAME_jp2.sgy.
    input_list()->add_kelpie_files(
        {QString::fromStdString(out / "one.jp2"), QString::fromStdString(out / "two.jp2")});
    child<QTabWidget>("tabControl1")->setCurrentIndex(3);
    folder = QString::fromStdString(back.path().string());
    child<QPushButton>("button2")->click();
    ASSERT_TRUE(wait_for_job());
    EXPECT_EQ(back.entries(), (std::vector<std::string>{"one_jp2.sgy", "two_jp2.sgy"}));
    EXPECT_TRUE(child<QPlainTextEdit>("textBox2")->toPlainText().contains("two.jp2"));
}

TEST_F(WindowTest, BatchFailuresGoToTheStatusLineAndOneProblemsBox) {
    // An archive whose image is damaged: its metadata still lists it, its decoding fails.
    temp_folder in("ui-in"), out("ui-out");
    ConversionEngine engine;
    const auto good = engine.convert_segy_to_jp2(synthetic(in, "good.sgy", 20), in.path().string());
    const auto bad = engine.convert_segy_to_jp2(synthetic(in, "bad.sgy", 20), in.path().string());
    ASSERT_TRUE(good && bad);
    auto bytes = test::read_file(*bad);
    // The bytes from a third to a half of the way through the file are overwritten with 0xff.
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i)
        bytes[i] = 0xff;
    test::write_file(*bad, bytes);
    // The damaged archive is listed first, and the good one still converts after it fails.
    input_list()->add_kelpie_files({QString::fromStdString(*bad), QString::fromStdString(*good)});
    child<QTabWidget>("tabControl1")->setCurrentIndex(3);
    ASSERT_EQ(child<QListWidget>("listBox_kelpie")->count(), 2);
    folder = QString::fromStdString(out.path().string());
    child<QPushButton>("button2")->click();
    ASSERT_TRUE(wait_for_job());

    EXPECT_EQ(child<QLabel>("toolStripStatusLabel")->text(), "Finished: 1 converted, 1 failed");
    // All failures go into one message box named problems, whose text starts with the failed
    // file's path and a colon.
    const auto boxes = w->findChildren<QMessageBox*>("problems");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->windowTitle(), "Some files were not converted");
    EXPECT_TRUE(boxes.front()->text().startsWith(QString::fromStdString(*bad) + ": "));
    EXPECT_TRUE(child<QPushButton>("button2")->isEnabled());
    EXPECT_EQ(out.entries(), std::vector<std::string>{"good_jp2.sgy"});
}

TEST_F(WindowTest, CancelStopsTheBatchAndLeavesNothingHalfMade) {
    temp_folder in("ui-in"), out("ui-out");
    // 6000 traces of 1000 samples keep the job running long enough for the cancel to land part-way
    // through.
    input_list()->add_segy_files({QString::fromStdString(synthetic(in, "long.sgy", 6000, true, 1000))});
    folder = QString::fromStdString(out.path().string());
    child<QPushButton>("button_start")->click();
    ASSERT_TRUE(w->job_running());
    // Waiting for some progress makes sure the work has begun before the cancel comes.
    ASSERT_TRUE(run_until([&] { return child<QProgressBar>("toolStripProgressBar")->value() > 0; }));
    // A second start while the job runs does nothing (its button is off, and so is the handler).
    EXPECT_FALSE(child<QPushButton>("button_start")->isEnabled());
    auto* list = child<QListWidget>("listBox_input_files");
    list->setCurrentRow(0);
    emit list->itemDoubleClicked(list->item(0)); // nor does a scan
    child<QPushButton>("button_cancel")->click();
    ASSERT_TRUE(wait_for_job());
    // Nothing may be left in the output folder, not even a partly written archive.
    EXPECT_TRUE(out.entries().empty())
        << "left behind: " << (out.entries().empty() ? "" : out.entries().front());
    EXPECT_EQ(child<QLabel>("toolStripStatusLabel")->text(), "Cancelled");
    // The scan requested during the job never ran, so the report box stays empty.
    EXPECT_TRUE(child<QPlainTextEdit>("textBox1")->toPlainText().isEmpty());
    // The stage that was running when the cancel came stays red.
    int red = 0;
    for (const char* stage : {"label_prescan", "label_transcribe", "label_convert_to_jpeg2000"})
        red += child<QLabel>(stage)->styleSheet().contains("red");
    EXPECT_GE(red, 1);
}

TEST_F(WindowTest, ClosingTheWindowDuringAJobCancelsItAndWaits) {
    temp_folder in("ui-in"), out("ui-out");
    input_list()->add_segy_files({QString::fromStdString(synthetic(in, "long.sgy", 6000, true, 1000))});
    folder = QString::fromStdString(out.path().string());
    child<QPushButton>("button_start")->click();
    ASSERT_TRUE(run_until([&] { return child<QProgressBar>("toolStripProgressBar")->value() > 0; }));
    // Exit goes through the window's close, which cancels the job and waits for it before
    // returning, so the checks can run at once.
    child<QAction>("exitToolStripMenuItem1")->trigger(); // "Exit" closes the window
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->job_running());
    EXPECT_TRUE(out.entries().empty());
}

TEST_F(WindowTest, PartialSectionByTraceRangeAndByTimeWindow) {
    temp_folder in("ui-in"), out("ui-out");
    ConversionEngine engine;
    // Two 30-trace archives, one with recording times and one with them zeroed, so that each
    // selects a different kind of window.
    const auto timed = engine.convert_segy_to_jp2(synthetic(in, "timed.sgy", 30), in.path().string());
    const auto untimed =
        engine.convert_segy_to_jp2(synthetic(in, "untimed.sgy", 30, false), in.path().string());
    ASSERT_TRUE(timed && untimed);
    input_list()->add_kelpie_files({QString::fromStdString(*untimed), QString::fromStdString(*timed)});
    child<QTabWidget>("tabControl1")->setCurrentIndex(3);
    auto* list = child<QListWidget>("listBox_kelpie");
    ASSERT_EQ(list->count(), 2);
    folder = QString::fromStdString(out.path().string());

    // Without recording times: the trace fields, set to the whole file.
    list->setCurrentRow(0);
    // Opening an archive without recording times enables the trace fields and sets them to the
    // whole file: 30 traces end at index 29.
    emit list->itemDoubleClicked(list->item(0));
    ASSERT_TRUE(wait_for_job());
    EXPECT_FALSE(child<QDateTimeEdit>("dateTimePicker_min")->isEnabled());
    EXPECT_TRUE(child<QSpinBox>("numericUpDown_start_trace")->isEnabled());
    EXPECT_EQ(child<QSpinBox>("numericUpDown_end_trace")->value(), 29);
    child<QSpinBox>("numericUpDown_start_trace")->setValue(10);
    child<QSpinBox>("numericUpDown_end_trace")->setValue(14);
    // Traces 10 to 14 inclusive give a 5-trace section, whose file name carries that range.
    child<QPushButton>("button7")->click();
    EXPECT_EQ(asked.back(), "Enter path for output");
    ASSERT_TRUE(wait_for_job());
    CSegyFileIn r;
    ASSERT_TRUE(r.Open(out / "untimed_subrecord_trace_10_to_14_jp2.sgy"));
    EXPECT_EQ(r.m_nTraces, 5);
    r.Close();

    // With times: the date pickers, set to the first and last trace's minutes.
    list->setCurrentRow(1);
    // With recording times, the date pickers take over from the trace fields.
    emit list->itemDoubleClicked(list->item(1));
    ASSERT_TRUE(wait_for_job());
    auto* from = child<QDateTimeEdit>("dateTimePicker_min");
    auto* to = child<QDateTimeEdit>("dateTimePicker_max");
    EXPECT_TRUE(from->isEnabled());
    EXPECT_FALSE(child<QSpinBox>("numericUpDown_start_trace")->isEnabled());
    ASSERT_LT(from->dateTime(), to->dateTime());
    EXPECT_TRUE(child<QPlainTextEdit>("textBox2")->toPlainText().contains("timed.jp2"));
    // The line lasts seconds: at minute resolution its window is empty, which is refused.
    ASSERT_EQ(from->dateTime().toString("yyMMddHHmm"), to->dateTime().toString("yyMMddHHmm"));
    child<QPushButton>("button7")->click();
    ASSERT_TRUE(wait_for_job());
    // The refusal is a message box named message, and only the earlier section is in the folder.
    QMessageBox* refusal = w->findChild<QMessageBox*>("message");
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text(), " Check Time Windows");
    refusal->close();
    EXPECT_EQ(out.entries().size(), 1u);
    EXPECT_NE(child<QLabel>("toolStripStatusLabel")->text(), "Done! ");
    // One minute more makes the window non-empty. The expected file name is built from the same
    // minutes, with seconds at zero, through partial_section_suffix, and the section must hold all
    // 30 traces.
    to->setDateTime(to->dateTime().addSecs(60));
    child<QPushButton>("button7")->click();
    ASSERT_TRUE(wait_for_job());
    TraceSelection window;
    window.time_window_mode = true;
    window.start_time = {from->date().year(),
                         from->date().month(),
                         from->date().day(),
                         from->time().hour(),
                         from->time().minute(),
                         0,
                         0};
    window.end_time = {to->date().year(),
                       to->date().month(),
                       to->date().day(),
                       to->time().hour(),
                       to->time().minute(),
                       0,
                       0};
    const fs::path section = out / ("timed" + partial_section_suffix(window));
    ASSERT_TRUE(r.Open(section.string())) << section;
    EXPECT_EQ(r.m_nTraces, 30);
}

// ------------------------------------------------------------------ Spectra tab

TEST_F(WindowTest, SpectraViewsDrawWhatTheAnalysisComputes) {
    temp_folder in("ui-in");
    const std::string line = synthetic(in, "line.sgy", 3, true, 400);
    // A small file with the .jp2 extension is placed before the SEG-Y line in the input list.
    test::write_file(in / "x.jp2", {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10});
    input_list()->add_segy_files({QString::fromStdString(in / "x.jp2"), QString::fromStdString(line)});
    auto* list = child<QListWidget>("listBox_input_files");
    // Selecting the JP2 entry and then entering the Spectra tab moves on to the next SEG-Y entry
    // and draws its first trace.
    list->setCurrentRow(0);
    child<QTabWidget>("tabControl1")->setCurrentIndex(1);
    EXPECT_EQ(list->currentRow(), 1) << "the SEG-Y entry after the selected JP2 entry opens";
    EXPECT_EQ(child<QLabel>("label_current_segy_file")->text().toStdString(), line);
    auto* chart = child<QChartView>("tChart1")->chart();
    EXPECT_EQ(chart->title().toStdString(), line + " : Trace number - 1");

    CSegyFileIn reader;
    ASSERT_TRUE(reader.Open(line));
    CSegyTrace trace;
    reader.Read(trace, 0);
    const trace_samples samples = samples_of(trace);
    // The band matches the Spectra defaults: low cut 800, high cut 50000, taper 300.
    const spectral_band band{800, 50000, 300};
    auto* first = static_cast<QLineSeries*>(chart->series()[0]);
    auto* second = static_cast<QLineSeries*>(chart->series()[1]);
    // Before any button is pressed, the first series shows the raw trace.
    EXPECT_EQ(first->points(), points_of(trace_view(samples)->first));

    struct View {
        const char* button;
        std::optional<chart_view> expected;
        const char* left_title;
    };
    // Each button must draw exactly the two series that the analysis function gives for the same
    // samples and band, with its own vertical axis title.
    const View views[] = {
        {"button_compute_single_spectra", spectrum_view(samples), "Spectral Amplitude (db)"},
        {"button1", filter_response_view(samples, band), "Spectral Amplitude (db)"},
        {"button3", filtered_traces_view(samples, band), "Amplitude"},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.button);
        child<QPushButton>(v.button)->click();
        ASSERT_TRUE(v.expected);
        EXPECT_EQ(first->points(), points_of(v.expected->first));
        EXPECT_EQ(second->points(), points_of(v.expected->second));
        EXPECT_EQ(chart->axes(Qt::Vertical).front()->titleText(), v.left_title);
        EXPECT_TRUE(chart->title().startsWith(QString::fromStdString(line + " : Trace number - 1")));
    }

    // The clipped envelope draws the current trace and moves on; at the last trace the counter stays.
    child<QDoubleSpinBox>("numericUpDown_clipping")->setValue(90.0); // redraws: trace 1, then on to 2
    // On the Spectra tab a clipping change redraws at once, using the default envelope exponent of
    // 0.6 and the new clip, and leaves the first series empty.
    EXPECT_EQ(second->points(), points_of(clipped_envelope_view(samples, band, 0.6, 90.0)->second));
    EXPECT_TRUE(first->points().isEmpty());
    // The two clicks bring the view to the last of the three traces, which is read here at index
    // 2.
    child<QPushButton>("button_see_single_trace")->click();
    child<QPushButton>("button_see_single_trace")->click();
    EXPECT_TRUE(chart->title().startsWith(QString::fromStdString(line + " : Trace number - 2")));
    reader.Read(trace, 2);
    EXPECT_EQ(first->points(), points_of(trace_view(samples_of(trace))->first));

    // "Get Next SEGY File" past the end says so; leaving the tab closes the file and draws nothing more.
    child<QPushButton>("button_get_next_segy_file")->click();
    EXPECT_EQ(child<QLabel>("label_current_segy_file")->text(), "Past end of input list");
    // Once the list is cleared, the same button reports an empty list instead.
    child<QPushButton>("button_clear_input_listbox")->click();
    child<QPushButton>("button_get_next_segy_file")->click();
    EXPECT_EQ(child<QLabel>("label_current_segy_file")->text(), "No entries in input list");
}

// ------------------------------------------------------------------ help

TEST_F(WindowTest, HelpShowsAndHidesTheUserGuide) {
    // The help window already exists among the top-level widgets after the main window is made,
    // before it is ever shown.
    processing_help* help = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<processing_help*>(top))
            help = h;
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->windowTitle(), "Help : Kelpie Version 1.0");
    // It has no close button, so it is hidden through the menu item or its Dismiss button instead.
    EXPECT_FALSE(help->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(fs::path(help->helpdoc.toStdString()), test::program_folder() / "Kelpie.htm");
    EXPECT_TRUE(help->webBrowser1->toPlainText().contains("Kelpie"))
        << "the guide beside the program is shown";
    auto* item = child<QAction>("helpToolStripMenuItem1");
    EXPECT_FALSE(help->isVisible());
    // The menu item toggles visibility: show, hide, then show again after Dismiss.
    item->trigger();
    EXPECT_TRUE(help->isVisible());
    item->trigger();
    EXPECT_FALSE(help->isVisible());
    item->trigger();
    help->button3->click(); // "Dismiss" hides, keeping the page
    EXPECT_FALSE(help->isVisible());
    item->trigger();
    EXPECT_TRUE(help->isVisible());

    // The same document whether or not the folder's name ends with a separator.
    for (const QString& directory : {QString("/opt/kelpie/"), QString("/opt/kelpie")})
        EXPECT_EQ(processing_help(directory, "Kelpie.htm", "Kelpie Version 1.0").helpdoc,
                  "/opt/kelpie/Kelpie.htm");
}

} // namespace
} // namespace kelpie::ui
