/*
 * Runs a function on the thread of a Qt object and blocks the caller until it has finished, by
 * posting a queued lambda and waiting on a CallState. The state is shared_ptr-owned, so the lambda
 * can still run or bail out after the waiter has returned. Under the mutex, the lambda's started
 * flag and the waiter's abandoned flag exclude each other: either the work runs and is waited for,
 * or it never runs.
 */
#include "frame/gui_call.h"

#include "frame/modal_loop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tulgo {
namespace {

struct CallState {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool done = false;
    bool abandoned = false;
};

}  // namespace

bool CallOnGuiThread(QObject* context, std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!context || !app)
        return false;
    // On the object's own thread the work runs directly, because queueing it and then waiting on
    // that same thread would never finish.
    if (QThread::currentThread() == context->thread()) {
        work();
        return true;
    }
    if (QuitRequested())
        return false;

    auto state = std::make_shared<CallState>();
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(
        context,
        [state, guard, work = std::move(work)] {
            {
                std::lock_guard lock(state->mutex);
                if (state->abandoned)
                    return;
                state->started = true;
            }
            // If the context has been destroyed, the work is skipped but done is still set, so the
            // waiter wakes up.
            if (guard)
                work();
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->wake.notify_all();
        },
        Qt::QueuedConnection);

    // Short slices: the window may go away or the program may start quitting
    // while the call waits in the queue, and then nobody would run it.
    std::unique_lock lock(state->mutex);
    while (!state->done) {
        if (!state->started && (QuitRequested() || guard.isNull())) {
            state->abandoned = true;
            return false;
        }
        state->wake.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tulgo
