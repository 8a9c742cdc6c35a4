// Drives the window through its tabs with a real SEG-Y file and saves a picture of each view:
//   kelpie_screenshots OUTPUT_FOLDER FILE.sgy
// The file is scanned (with its histogram), shown on the Spectra tab, converted to JP2 into
// OUTPUT_FOLDER/converted, and the archive is opened on the last tab; the help window comes last. A larger
// synthetic line is converted too, to show the stage labels and progress while a batch runs.
#include "segy/SampleGenerator.h"
#include "ui/Form1.h"
#include "ui/main_tab.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

void settle(int ms = 300) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool wait_for_job(const kelpie::ui::Form1& w) {
    QElapsedTimer t;
    t.start();
    while (w.job_running() && t.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    settle();
    return !w.job_running();
}

bool save(QWidget* widget, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name + ".png");
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

// A control of the window by its object name; the program stops when it is missing.
template <class T> T* control(const QWidget& window, const char* name) {
    T* c = window.findChild<T*>(name);
    if (!c) {
        std::fprintf(stderr, "the window has no control %s\n", name);
        std::exit(1);
    }
    return c;
}

void close_message_boxes() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->objectName() == "problems" || w->objectName() == "message"))
            w->close();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelpie_screenshots OUTPUT_FOLDER FILE.sgy\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    out.mkpath(".");
    out.mkpath("converted");
    QDir(out.filePath("converted")).removeRecursively();
    out.mkpath("converted");
    const QString converted = out.filePath("converted");

    kelpie::ui::Form1 w;
    w.dialogs().choose_folder = [&](const QString&) { return converted; };
    w.show();
    settle();
    bool ok = true;
    auto* input = control<kelpie::ui::main_tab>(w, "Main");
    auto* input_files = control<QListWidget>(w, "listBox_input_files");
    auto* tabs = control<QTabWidget>(w, "tabControl1");

    input->add_segy_files({file});
    input_files->setCurrentRow(0);
    control<QCheckBox>(w, "checkBox_show_histograms")->setChecked(true);
    emit input_files->itemDoubleClicked(input_files->item(0));
    ok &= wait_for_job(w);
    ok &= save(&w, out, "1-main");
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "histogram" && top->isVisible()) {
            ok &= save(top, out, "2-histogram");
            top->close();
        }

    tabs->setCurrentIndex(1);
    settle();
    ok &= save(&w, out, "3-spectra-trace");
    const std::pair<const char*, const char*> views[] = {
        {"button_compute_single_spectra", "4-spectra-spectrum"},
        {"button1", "5-spectra-response"},
        {"button3", "6-spectra-filtered"},
        {"button4", "7-spectra-clipped-envelope"}};
    for (auto [button, name] : views) {
        control<QPushButton>(w, button)->click();
        settle();
        ok &= save(&w, out, name);
    }

    tabs->setCurrentIndex(2);
    control<QAction>(w, "toolStripMenuItem1")->trigger(); // the rejected-energy file too
    settle();
    // The synthetic line first, so that a picture catches the batch at work.
    const QString line = QDir(converted).filePath("synthetic_line.sgy");
    kelpie::SyntheticLineOptions big;
    big.traces = 6000;
    std::string error;
    if (!kelpie::WriteSyntheticLine(line.toStdString(), big, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    input_files->insertItem(0, line);
    control<QPushButton>(w, "button_start")->click();
    auto* progress = control<QProgressBar>(w, "toolStripProgressBar");
    QElapsedTimer t;
    t.start();
    while (w.job_running() && progress->value() < 30 && t.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ok &= save(&w, out, "8-convert-running");
    ok &= wait_for_job(w);
    close_message_boxes();
    delete input_files->takeItem(0);
    QFile::remove(line);
    ok &= save(&w, out, "9-convert-done");

    for (const QString& jp2 : QDir(converted).entryList({"*.jp2"}, QDir::Files))
        if (!jp2.startsWith("synthetic"))
            input->add_kelpie_files({QDir(converted).filePath(jp2)});
    tabs->setCurrentIndex(3);
    settle();
    auto* archives = control<QListWidget>(w, "listBox_kelpie");
    if (archives->count() > 0) {
        archives->setCurrentRow(0);
        emit archives->itemDoubleClicked(archives->item(0));
        ok &= wait_for_job(w);
    } else {
        std::fprintf(stderr, "no archive was made\n");
        ok = false;
    }
    ok &= save(&w, out, "10-convert-back");

    control<QAction>(w, "helpToolStripMenuItem1")->trigger();
    settle();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "processing_help" && top->isVisible())
            ok &= save(top, out, "11-help");
    w.close();
    return ok ? 0 : 1;
}
