/*
 * Keeps a process-wide quit flag and a list of the event loops of the modal runs in progress, so
 * that one quit request can end them all. RequestQuit sets the atomic flag from any thread and
 * exits every registered loop, either directly on the GUI thread or by posting ExitAllLoops to the
 * application. RunUntilFinished registers its local loop only while exec runs, so ExitAllLoops
 * never reaches a loop that is gone.
 */
#include "frame/modal_loop.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tulgo {
namespace {

std::atomic<bool> g_quit{false};

// Only the GUI thread touches the list of runs.
std::vector<QEventLoop*>& Loops()
{
    static std::vector<QEventLoop*> loops;
    return loops;
}

void ExitAllLoops()
{
    for (QEventLoop* loop : Loops())
        loop->exit(0);
}

}  // namespace

void RequestQuit()
{
    g_quit = true;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        ExitAllLoops();
    else
        QMetaObject::invokeMethod(app, &ExitAllLoops, Qt::QueuedConnection);
}

bool QuitRequested()
{
    return g_quit.load();
}

void ResetQuitForTesting()
{
    g_quit = false;
}

int RunUntilFinished(QDialog& dialog)
{
    if (QuitRequested())
        return QDialog::Rejected;

    QPointer<QDialog> guard(&dialog);
    QEventLoop loop;
    bool finished = false;
    const auto onFinished = QObject::connect(&dialog, &QDialog::finished, &loop, [&] {
        finished = true;
        loop.exit(0);
    });
    const auto onDestroyed = QObject::connect(&dialog, &QObject::destroyed, &loop, [&] {
        finished = true;
        loop.exit(0);
    });
    dialog.show();
    // If the dialog has already finished or a quit has already arrived, exec is skipped, because
    // no later signal or ExitAllLoops call would end that loop.
    if (!finished && !QuitRequested()) {
        Loops().push_back(&loop);
        loop.exec(QEventLoop::DialogExec);
        Loops().erase(std::remove(Loops().begin(), Loops().end(), &loop), Loops().end());
    }
    QObject::disconnect(onFinished);
    QObject::disconnect(onDestroyed);
    // A null guard means the dialog was destroyed during the run, which gives Rejected.
    return guard ? guard->result() : int(QDialog::Rejected);
}

int RunningModalLoops()
{
    return static_cast<int>(Loops().size());
}

}  // namespace tulgo
