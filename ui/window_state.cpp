/*
 * Carries what the engine reports from a worker thread to the window's thread, and runs one job at
 * a time. For each job a window_observer is handed to the engine or the batch, and it turns each
 * report into a queued call on window_state. That call updates the problem list or the status line
 * and emits a signal. start_engine_job and start_batch both go through start_job, which refuses
 * while a job runs, clears the last job's problems and cancel flag, and shows a busy cursor until
 * the job's end step. Settings are built by asking each added source in turn.
 */
#include "window_state.h"

#include "controls.h"
#include "pipelines/batch.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace kelpie::ui {

// Passes what the engine reports to the window's thread. Progress is passed only when its percentage
// changes, so a scan of a million traces queues a hundred updates, not a million.
class window_observer : public EngineObserver {
  public:
    explicit window_observer(window_state* state) : m_state(state) {}
    void on_stage(Stage stage, const std::string& file) override {
        // A new stage resets the last percentage, so the stage's first progress report is always
        // passed on, even if it equals the one before.
        m_percent = -1;
        post([stage, file = q(file)](window_state* w) { w->show_stage(stage, file); });
    }
    void on_progress(std::int64_t done, std::int64_t total) override {
        // The percentage truncates and is clamped to 0..100: 250 of 1000 gives 25. A total of zero
        // or less gives 0 and avoids dividing by zero.
        const int percent =
            total > 0 ? static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100)) : 0;
        // With a million traces, reports 0 to 9999 all give 0, so only the first of them is
        // posted.
        if (percent == m_percent)
            return;
        m_percent = percent;
        post([done, total](window_state* w) { w->show_progress(done, total); });
    }
    void on_status(const std::string& text) override {
        post([text = q(text)](window_state* w) { w->show_status(text); });
    }
    void on_calculated_bits(int bits) override {
        post([bits](window_state* w) { emit w->calculated_bits_changed(QString::number(bits)); });
    }
    void on_message(const std::string& text) override {
        post([text = q(text)](window_state* w) { emit w->message_posted(text); });
    }
    void on_error(const std::string& file, const std::string& reason) override {
        post([file = q(file), reason = q(reason)](window_state* w) { w->add_problem(file, reason, true); });
    }
    void on_note(const std::string& file, const std::string& text) override {
        post([file = q(file), text = q(text)](window_state* w) { w->add_problem(file, text, false); });
    }

  private:
    template <class Call> void post(Call call) {
        // The pointer is checked here and again inside the queued call, because the window_state
        // may be deleted between posting and running, and QPointer turns null when that happens.
        QPointer<window_state> state = m_state;
        if (!state)
            return;
        // Queued to the thread of the window_state, so its members and signals run on the window's
        // thread and not on the worker.
        QMetaObject::invokeMethod(
            m_state.data(),
            [state, call] {
                if (state)
                    call(state.data());
            },
            Qt::QueuedConnection);
    }
    QPointer<window_state> m_state;
    int m_percent = -1;
};

window_state::window_state() = default;

window_state::~window_state() {
    m_job.cancel();
    m_job.wait();
}

void window_state::add_settings_source(const settings_source& source) {
    m_sources.push_back(&source);
}

ConversionSettings window_state::settings() const {
    ConversionSettings c;
    // Each source writes only its own fields, so a later source wins over an earlier one that sets
    // the same field.
    for (const settings_source* source : m_sources)
        source->read_settings(c);
    return c;
}

bool window_state::start_job(const QString& kind, std::function<void()> work,
                             std::function<void()> finished) {
    if (m_job.running())
        return false;
    m_jobKind = kind;
    m_problems.clear();
    m_errors = 0;
    // Clears a cancel left by an earlier job, so the new job does not stop at once.
    m_engine.reset_cancel();
    m_engine.interrupt = m_job.interrupt();
    emit job_started();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The end step restores the cursor, runs the caller's finished step, and then job_ended emits
    // job_finished.
    return m_job.start(std::move(work), [this, finished = std::move(finished)] {
        QApplication::restoreOverrideCursor();
        if (finished)
            finished();
        job_ended();
    });
}

bool window_state::start_engine_job(const QString& kind, std::function<void(ConversionEngine&)> work,
                                    std::function<void()> finished) {
    auto observer = std::make_shared<window_observer>(this);
    return start_job(
        kind,
        [this, observer, work = std::move(work)] {
            // The engine holds only a raw pointer, set just while the work runs. The lambda's
            // shared copy keeps the observer alive during that time.
            m_engine.observer = observer.get();
            work(m_engine);
            m_engine.observer = nullptr;
        },
        std::move(finished));
}

void window_state::start_batch(
    const QString& kind, std::vector<std::string> inputs, const QString& folder,
    std::function<FileOutcome(ConversionEngine&, const std::string&, const std::string&)> convert) {
    auto observer = std::make_shared<window_observer>(this);
    // The worker writes the result, and the finished step reads it afterwards on the window's
    // thread.
    auto result = std::make_shared<BatchResult>();
    start_job(
        kind,
        [this, inputs = std::move(inputs), batch_settings = settings(), observer, result,
         convert = std::move(convert), dir = s(folder)] {
            *result = run_batch(
                inputs, dir, batch_settings, 1, *observer,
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

void window_state::cancel() {
    m_job.cancel();
    m_engine.cancel();
}

void window_state::job_ended() {
    // job_kind still holds the job's kind while job_finished is emitted, and it is cleared only
    // afterwards.
    const bool cancelled = m_job.cancelled();
    if (cancelled)
        show_status("Cancelled");
    emit job_finished(cancelled);
    m_jobKind.clear();
}

void window_state::show_stage(Stage stage, const QString& file) {
    show_status(QString(stage_caption(stage)) + " " + file);
    emit stage_started(stage, file);
}

void window_state::show_progress(qint64 done, qint64 total) {
    const int percent = total > 0 ? static_cast<int>(std::min<qint64>(100, done * 100 / total)) : 0;
    emit progress_changed(percent);
    // Only a scan puts a count in the status line: done = 5000 shows "Scanning 5000 traces ".
    if (m_jobKind == "scan")
        show_status("Scanning " + QString::number(done) + " traces ");
}

void window_state::show_status(const QString& text) {
    emit status_changed(text);
}

void window_state::add_problem(const QString& file, const QString& text, bool error) {
    if (error) {
        // Only errors are counted and reach the status line, shown with the file name alone. Notes
        // only join the problem list.
        ++m_errors;
        show_status(QFileInfo(file).fileName() + ": " + text);
    }
    m_problems.append(file + ": " + text);
}

} // namespace kelpie::ui
