#pragma once

// Helpers the window tests share: finding top-level windows and running a
// step once a window shows up inside a modal run.
#include "frame/message_box.h"
#include "frame/modal_loop.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tulgo::testing {

template <typename T>
T* VisibleWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

template <typename T>
int VisibleWindowCount()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            ++n;
    return n;
}

// Runs `step` from the event loop once `ready` holds (checked every 20 ms,
// for at most 10 s). Used to act inside a modal run that the test started.
inline void When(std::function<bool()> ready, std::function<void()> step, int tries = 500)
{
    QTimer::singleShot(20, qApp, [=] {
        if (ready())
            step();
        else if (tries > 0)
            When(ready, step, tries - 1);
        else
            RequestQuit();  // never leave a test hanging in a modal run
    });
}

// Fresh message-box and quit state for each test function.
inline void ResetWindowState()
{
    MessageBox::clearNextAnswers();
    MessageBox::clearHistory();
    ResetQuitForTesting();
}

}  // namespace tulgo::testing
