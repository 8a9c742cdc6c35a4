/*
 * start() runs the work on a new thread and then posts the finishing step to the context's event
 * loop. That step joins the thread on the context's thread, clears the running flag and calls
 * finished.
 */
#include "job_runner.h"

#include <QMetaObject>

namespace kelpie::ui {

bool job_runner::start(std::function<void()> work, std::function<void()> finished) {
    if (m_running)
        return false;
    // Joins a thread whose finishing step never ran because the context was gone. Assigning to a
    // joinable std::thread would call std::terminate.
    if (m_thread.joinable())
        m_thread.join();
    m_interrupt = 0;
    m_running = true;
    m_thread = std::thread([this, work = std::move(work), finished = std::move(finished)]() mutable {
        work();
        QObject* context = m_context.data();
        // With the context destroyed there is nowhere to post finished, so the job simply ends
        // here.
        if (!context) {
            m_running = false;
            return;
        }
        // The job counts as running until its results are shown, so no second job starts in between.
        QMetaObject::invokeMethod(
            context,
            [this, finished = std::move(finished)] {
                // The work has already returned, so this join only waits for the thread to exit.
                if (m_thread.joinable())
                    m_thread.join();
                m_running = false;
                if (finished)
                    finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void job_runner::wait() {
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

} // namespace kelpie::ui
