// What the window's tabs share, in one place the frame owns and hands to each tab: the one job that may run
// at a time, the engine used for scans and archive selections, the problems the last job met, the file and
// folder dialogs, and the engine settings gathered from every tab's controls.
//
// A job (a scan, a batch, a partial section, reading an archive's selection) runs on one worker thread
// through the same engine calls as the command-line tool. What the engine reports reaches the window's
// thread through queued calls and goes out as this object's signals; a job's `finished` step runs on the
// window's thread too. While a job runs no other starts.
#pragma once

#include "pipelines/ConversionEngine.h"
#include "ui/job_runner.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace kelpie::ui {

// Dialogs, replaceable so that the window can be driven without a person (tests, screenshots).
// An empty answer means the dialog was cancelled.
struct window_dialogs {
    std::function<QString(const QString& caption)> choose_folder;
    std::function<QStringList(const QString& title, const QString& filter)> choose_files;
};

// A tab whose controls set some of the engine's settings.
class settings_source {
  public:
    // Writes the fields this tab's controls set and leaves the others alone.
    virtual void read_settings(ConversionSettings& settings) const = 0;

  protected:
    ~settings_source() = default;
};

class window_state : public QObject {
    Q_OBJECT
  public:
    window_state();
    // Cancels a running job and waits for its thread.
    ~window_state() override;

    window_dialogs dialogs;

    // The engine settings from the controls of every source added.
    void add_settings_source(const settings_source& source);
    ConversionSettings settings() const;

    // Scans and archive selections run on this engine; `input_segy` and `jp2` keep what they read.
    ConversionEngine& engine() { return m_engine; }

    bool job_running() const { return m_job.running(); }
    bool job_cancelled() const { return m_job.cancelled(); }
    // "scan", "encode", "decode", "partial" or "selection" while a job runs; empty otherwise.
    const QString& job_kind() const { return m_jobKind; }
    // What the last job reported against files, and how many of those were failures.
    const QStringList& problems() const { return m_problems; }
    int errors() const { return m_errors; }

    // False, and nothing started, while another job runs.
    bool start_job(const QString& kind, std::function<void()> work, std::function<void()> finished);
    // `work` on the window's engine, its reports shown while it runs.
    bool start_engine_job(const QString& kind, std::function<void(ConversionEngine&)> work,
                          std::function<void()> finished);
    // One batch of the engine's worker pool over `inputs` into `folder` with the tabs' settings; the status
    // line says what it did.
    void start_batch(
        const QString& kind, std::vector<std::string> inputs, const QString& folder,
        std::function<FileOutcome(ConversionEngine&, const std::string&, const std::string&)> convert);
    void cancel();
    // Joins a running job's thread; its `finished` step is dropped.
    void wait() { m_job.wait(); }

    // The status line, apart from the calculated bits per sample, which have a label of their own.
    void show_status(const QString& text);

  signals:
    void job_started();
    // After the job's own `finished` step.
    void job_finished(bool cancelled);
    void stage_started(kelpie::Stage stage, const QString& file);
    void progress_changed(int percent);
    void status_changed(const QString& text);
    void calculated_bits_changed(const QString& text);
    void message_posted(const QString& text);

  private:
    friend class window_observer;
    void show_stage(Stage stage, const QString& file);
    void show_progress(qint64 done, qint64 total);
    void add_problem(const QString& file, const QString& text, bool error);
    void job_ended();

    std::vector<const settings_source*> m_sources;
    ConversionEngine m_engine;
    job_runner m_job{this};
    QString m_jobKind;
    QStringList m_problems;
    int m_errors = 0;
};

} // namespace kelpie::ui
