// One long operation at a time on a worker thread, so the window repaints and "Cancel" acts while it runs.
//
// The work runs on its own thread; `finished` runs afterwards on the thread of `context` (the window's),
// queued through its event loop. Cancelling sets the flag the engines poll; wait() joins the thread, for a
// window that closes while work runs.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <thread>

namespace kelpie::ui {

class job_runner {
  public:
    explicit job_runner(QObject* context) : m_context(context) {}
    ~job_runner() { wait(); }
    job_runner(const job_runner&) = delete;
    job_runner& operator=(const job_runner&) = delete;

    // False (and nothing started) while another job runs.
    bool start(std::function<void()> work, std::function<void()> finished);
    bool running() const { return m_running; }
    // What the engines poll: nonzero asks them to stop. Reset when a job starts.
    const std::atomic<int>* interrupt() const { return &m_interrupt; }
    void cancel() { m_interrupt = 1; }
    bool cancelled() const { return m_interrupt.load() != 0; }
    // Cancels nothing: joins a running job's thread (its `finished` is then dropped).
    void wait();

  private:
    QPointer<QObject> m_context;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_interrupt{0};
};

} // namespace kelpie::ui
