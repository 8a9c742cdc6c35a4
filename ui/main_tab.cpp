/*
 * Keeps the input list the other tabs read, and scans an entry on a double click. The window's
 * current settings are first copied into the shared engine, and the scan runs as an engine job.
 * The finishing step shows the report. For a SEG-Y file with the box checked, it also opens a
 * histogram window built from the engine's input reader.
 */
#include "main_tab.h"

#include "controls.h"
#include "histogram.h"
#include "pipelines/ConversionEngine.h"
#include "window_state.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace kelpie::ui {

main_tab::main_tab(window_state& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setObjectName("Main");
    listBox_input_files = named(new QListWidget(this), "listBox_input_files");
    listBox_input_files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    button_clear_input_listbox = button(this, "button_clear_input_listbox", "Clear Entire List");
    button_clear_selected = button(this, "button_clear_selected", "Clear Selected");
    checkBox_show_histograms =
        named(new QCheckBox("Show Histogram of Amplitudes", this), "checkBox_show_histograms");
    textBox1 = named(new QPlainTextEdit(this), "textBox1");
    textBox1->setReadOnly(true);
    textBox1->setLineWrapMode(QPlainTextEdit::NoWrap);
    use_report_font(textBox1);

    auto* left = new QVBoxLayout;
    left->addWidget(named(heading("Input Process List", this), "label3"), 0, Qt::AlignHCenter);
    left->addWidget(listBox_input_files, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button_clear_input_listbox);
    buttons->addStretch(1);
    buttons->addWidget(button_clear_selected);
    left->addLayout(buttons);
    auto* right = new QVBoxLayout;
    right->addWidget(named(heading("SEGY/Kelpie  File Info", this), "label1"), 0, Qt::AlignHCenter);
    right->addWidget(textBox1, 1);
    right->addWidget(checkBox_show_histograms);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 2);
    layout->addSpacing(fontMetrics().averageCharWidth() * 3);
    layout->addLayout(right, 3);

    connect(listBox_input_files, &QListWidget::itemDoubleClicked, this,
            &main_tab::listBox_input_files_DoubleClick);
    connect(button_clear_input_listbox, &QPushButton::clicked, this, &main_tab::Clear_Listbox);
    connect(button_clear_selected, &QPushButton::clicked, this, &main_tab::Clear_Selected_File);
}

void main_tab::add_segy_files(const QStringList& paths) {
    // Paths are added as given, without checks and without removing duplicates.
    listBox_input_files->addItems(paths);
}

void main_tab::add_kelpie_files(const QStringList& paths) {
    for (const QString& p : paths)
        if (check_sxml_content(s(p)))
            listBox_input_files->addItem(p);
}

void main_tab::Clear_Listbox() {
    listBox_input_files->clear();
}

void main_tab::Clear_Selected_File() {
    const QListWidgetItem* current = listBox_input_files->currentItem();
    // A current item may not be selected, for instance after a control-click deselects it; then
    // nothing is removed.
    if (!current || !current->isSelected())
        return;
    // The first entry with the same text is removed, not necessarily the current row: with one
    // path listed twice, the earlier copy goes. takeItem hands over the item, so it is deleted
    // here.
    const auto matches = listBox_input_files->findItems(current->text(), Qt::MatchExactly);
    if (!matches.isEmpty())
        delete listBox_input_files->takeItem(listBox_input_files->row(matches.front()));
}

void main_tab::listBox_input_files_DoubleClick() {
    const QListWidgetItem* item = listBox_input_files->currentItem();
    if (!item || m_state.job_running())
        return;
    const QString path = item->text();
    // The checkbox is read at the double click, so toggling it during the scan has no effect on
    // this scan.
    const bool histogram_wanted = checkBox_show_histograms->isChecked();
    // The settings are copied before the job starts, so the scan uses the values shown now.
    m_state.engine().settings = m_state.settings();
    auto text = std::make_shared<std::string>();
    auto segy = std::make_shared<bool>(false);
    m_state.start_engine_job(
        "scan",
        [text, segy, p = s(path)](ConversionEngine& engine) {
            *segy = isSEGY(p);
            *text = engine.report(p).text;
        },
        [this, text, segy, path, histogram_wanted] {
            textBox1->setPlainText(q(*text));
            const CSegyFileIn& r = m_state.engine().input_segy;
            // No histogram is drawn for archives, after a cancelled scan, or when the reader holds
            // no bins.
            if (*segy && histogram_wanted && !m_state.job_cancelled() && r.m_pHistogram &&
                r.m_nHistogramBins > 0) {
                auto* chart = new histogram({r.m_pHistogram, static_cast<std::size_t>(r.m_nHistogramBins)},
                                            r.m_dClipRatio, path, window());
                chart->show();
            }
        });
}

} // namespace kelpie::ui
