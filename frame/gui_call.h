#pragma once

#include <functional>

class QObject;

namespace tulgo {

// Runs `work` on the GUI thread and waits until it has run. Workers change
// the windows only this way, so a change has taken effect before the worker
// goes on while the GUI thread itself never waits for a worker.
//
// Meant for threads other than the GUI thread; called on the GUI thread it
// runs `work` directly. It never blocks for ever: once `context` is destroyed
// or the program is quitting, a call that has not started yet is dropped and
// returns false. A call that has started is waited for (it may show a box).
bool CallOnGuiThread(QObject* context, std::function<void()> work);

}  // namespace tulgo
