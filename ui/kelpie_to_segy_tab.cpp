/*
 * Lists the archives of the Main tab's input list and converts them to SEG-Y through the shared
 * window_state. It converts either all of them as one batch, or one archive limited by the
 * selection fields. A double click reads an archive's details and extent as an engine job, then
 * switches the fields to the time or trace mode that archive uses. The job_started and
 * job_finished signals of the state disable the two convert buttons while any job runs.
 * read_settings hands the fields' current selection and the amplitude option to whoever assembles
 * the conversion settings.
 */
#include "kelpie_to_segy_tab.h"

#include "controls.h"
#include "pipelines/batch.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace kelpie::ui {

namespace {

QDateTime to_qt(const date_time& t) {
    // Fields are copied one by one; an out-of-range month, day or hour yields an invalid QDate or
    // QTime, and so an invalid QDateTime.
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

date_time from_qt(const QDateTime& t) {
    // Only year through second are carried; milliseconds and the time zone of the Qt value are
    // dropped.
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

kelpie_to_segy_tab::kelpie_to_segy_tab(window_state& state, const QListWidget& input_files, QWidget* parent)
    : QWidget(parent), m_state(state), listBox_input_files(input_files) {
    setObjectName("tabPage1");
    listBox_kelpie = named(new QListWidget(this), "listBox_kelpie");
    listBox_kelpie->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A blank entry stands in the list until the tab is first entered; every handler skips blank
    // entries, so it never becomes an input.
    listBox_kelpie->addItem(" ");
    textBox2 = named(new QPlainTextEdit(this), "textBox2");
    textBox2->setReadOnly(true);
    textBox2->setLineWrapMode(QPlainTextEdit::NoWrap);
    use_report_font(textBox2);
    button2 = button(this, "button2", "Batch Convert to SEGY");
    auto* hint =
        named(new QLabel("To generate a SEGY from part of a jp2, double click the desired filename in the "
                         "input list box and adjust time limits",
                         this),
              "label57");
    hint->setWordWrap(true);
    // Both pickers start disabled on a fixed initial date. They are enabled only when a
    // double-clicked archive uses a time window, and read_settings reports that enabled state as
    // the mode.
    auto picker = [&](const char* name) {
        auto* p = named(new QDateTimeEdit(QDateTime(QDate(2009, 1, 22), QTime(0, 0)), this), name);
        p->setDisplayFormat("MM/dd/yy HH:mm");
        p->setEnabled(false);
        return p;
    };
    dateTimePicker_min = picker("dateTimePicker_min");
    dateTimePicker_max = picker("dateTimePicker_max");
    // The trace fields start with a range of 0 to 1000000; a double click can raise their maximum
    // to fit a longer line.
    numericUpDown_start_trace = int_field(this, "numericUpDown_start_trace", 0, 1000000, 0);
    numericUpDown_end_trace = int_field(this, "numericUpDown_end_trace", 0, 1000000, 0);
    button7 = button(this, "button7", "Generate partial section  SEGY");
    checkBox_flip_amplitudes =
        named(new QCheckBox("Reverse Amplitudes in SEGY Output", this), "checkBox_flip_amplitudes");

    auto* left = new QVBoxLayout;
    left->addWidget(named(heading("Input Kelpie Process List", this), "label20"), 0, Qt::AlignHCenter);
    left->addWidget(listBox_kelpie, 1);
    auto* selection = new QGridLayout;
    selection->addWidget(new QLabel("Start Time", this), 0, 0);
    selection->addWidget(dateTimePicker_min, 0, 1);
    selection->addWidget(new QLabel("Start Trace", this), 0, 2);
    selection->addWidget(numericUpDown_start_trace, 0, 3);
    selection->addWidget(new QLabel("End Time", this), 1, 0);
    selection->addWidget(dateTimePicker_max, 1, 1);
    selection->addWidget(new QLabel("End Trace", this), 1, 2);
    selection->addWidget(numericUpDown_end_trace, 1, 3);
    selection->setColumnStretch(4, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(named(heading("Current File Details", this), "label21"), 0, Qt::AlignHCenter);
    right->addWidget(textBox2, 1);
    right->addWidget(button2);
    right->addSpacing(fontMetrics().height());
    right->addWidget(hint);
    right->addLayout(selection);
    right->addWidget(button7, 0, Qt::AlignLeft);
    right->addWidget(checkBox_flip_amplitudes);
    button7->setMinimumWidth(fontMetrics().averageCharWidth() * 50);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 2);
    layout->addSpacing(fontMetrics().averageCharWidth() * 2);
    layout->addLayout(right, 3);

    connect(button2, &QPushButton::clicked, this, &kelpie_to_segy_tab::Convert_Chosen_JP2_to_SEGY);
    connect(button7, &QPushButton::clicked, this, &kelpie_to_segy_tab::button7_Click);
    connect(listBox_kelpie, &QListWidget::itemDoubleClicked, this,
            &kelpie_to_segy_tab::listBox_kelpie_DoubleClick);
    // The state's job signals keep the two convert buttons off for as long as any job runs,
    // whichever tab started it.
    connect(&m_state, &window_state::job_started, this, [this] { set_job_controls_enabled(false); });
    connect(&m_state, &window_state::job_finished, this, [this] { set_job_controls_enabled(true); });
}

void kelpie_to_segy_tab::read_settings(ConversionSettings& c) const {
    // The mode follows the pickers' enabled state, which was set by the last archive
    // double-clicked. Before any double click the pickers are disabled, so trace mode is reported.
    // Times and traces are both copied whatever the mode.
    c.selection.time_window_mode = dateTimePicker_min->isEnabled();
    c.selection.start_time = from_qt(dateTimePicker_min->dateTime());
    c.selection.end_time = from_qt(dateTimePicker_max->dateTime());
    c.selection.start_trace = numericUpDown_start_trace->value();
    c.selection.end_trace = numericUpDown_end_trace->value();
    c.reverse_amplitudes = checkBox_flip_amplitudes->isChecked();
}

void kelpie_to_segy_tab::tabControl1_Enter() {
    // The list is rebuilt on every entry, in the input list's order. Entries without the metadata
    // box are left out, and duplicates stay.
    listBox_kelpie->clear();
    for (int i = 0; i < listBox_input_files.count(); ++i) {
        const QString path = listBox_input_files.item(i)->text();
        if (check_sxml_content(s(path)))
            listBox_kelpie->addItem(path);
    }
}

void kelpie_to_segy_tab::set_job_controls_enabled(bool enabled) {
    button2->setEnabled(enabled);
    button7->setEnabled(enabled);
}

void kelpie_to_segy_tab::Convert_Chosen_JP2_to_SEGY() {
    // The buttons are already disabled during a job; this check also covers a call that arrives
    // while a job is running.
    if (m_state.job_running())
        return;
    const QString folder = m_state.dialogs.choose_folder("Choose folder for output SEGY files");
    // An empty folder means the dialog was cancelled, so nothing starts.
    if (folder.isEmpty())
        return;
    std::vector<std::string> inputs;
    for (int i = 0; i < listBox_kelpie->count(); ++i)
        if (!listBox_kelpie->item(i)->text().trimmed().isEmpty())
            inputs.push_back(s(listBox_kelpie->item(i)->text()));
    // The per-file callback runs on the worker thread. It posts the details to the tab's thread,
    // and the QPointer check drops the update if the tab has been destroyed by then.
    QPointer<kelpie_to_segy_tab> self(this);
    m_state.start_batch("decode", std::move(inputs), folder,
                        [self](ConversionEngine& engine, const std::string& path, const std::string& dir) {
                            // The file's details are shown while it converts.
                            const QString details =
                                q(engine.display_sxml_content(path).value_or(std::string()));
                            QMetaObject::invokeMethod(
                                self.data(),
                                [self, details] {
                                    if (self)
                                        self->textBox2->setPlainText(details);
                                },
                                Qt::QueuedConnection);
                            // Each file's decode result is handed back to the batch.
                            return decode_input(engine, path, dir);
                        });
}

void kelpie_to_segy_tab::listBox_kelpie_DoubleClick() {
    const QListWidgetItem* item = listBox_kelpie->currentItem();
    // Blank entries and double clicks during a job are ignored.
    if (!item || item->text().trimmed().isEmpty() || m_state.job_running())
        return;
    // The results travel from the worker to the finishing step through shared pointers. The job
    // runner joins the thread before the finishing step runs, so these are never used by both
    // threads at once.
    auto details = std::make_shared<std::optional<std::string>>();
    auto found = std::make_shared<bool>(false);
    m_state.start_engine_job(
        "selection",
        [details, found, p = s(item->text())](ConversionEngine& engine) {
            *details = engine.display_sxml_content(p);
            *found = engine.UpdateDateTime(p);
        },
        [this, details, found] {
            // The details are shown even when UpdateDateTime fails; in that case the fields keep
            // the state of the previous archive.
            textBox2->setPlainText(q(details->value_or(std::string())));
            if (!*found)
                return;
            // Reads the selection that UpdateDateTime left in the engine's settings.
            const TraceSelection& c = m_state.engine().settings.selection;
            const bool times = c.time_window_mode;
            dateTimePicker_min->setEnabled(times);
            dateTimePicker_max->setEnabled(times);
            // Exactly one mode is editable: the pickers for a time window, otherwise the two trace
            // fields.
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
                // The whole line is preselected: from trace 0 to the last.
                numericUpDown_start_trace->setValue(0);
                numericUpDown_end_trace->setValue(last);
            }
        });
}

void kelpie_to_segy_tab::button7_Click() {
    if (m_state.job_running())
        return;
    const QListWidgetItem* item = listBox_kelpie->currentItem();
    // Without a chosen archive there is nothing to cut, so the user is told on the status strip.
    if (!item || item->text().trimmed().isEmpty()) {
        m_state.show_status("Double click a file of the list first");
        return;
    }
    const QString folder = m_state.dialogs.choose_folder("Enter path for output");
    if (folder.isEmpty())
        return;
    // A fresh ConversionSettings is filled from this tab's fields alone. Only its selection is
    // captured by value for decode_input, so editing the fields afterwards does not change the
    // running job.
    ConversionSettings settings;
    read_settings(settings);
    m_state.start_batch("partial", {s(item->text())}, folder,
                        [selection = settings.selection](ConversionEngine& engine, const std::string& path,
                                                         const std::string& dir) {
                            return decode_input(engine, path, dir, selection);
                        });
}

} // namespace kelpie::ui
