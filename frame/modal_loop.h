#pragma once

class QDialog;

namespace tulgo {

// The program's modal runs. A quit request ends every run that is going on,
// and a run started after it ends at once without showing its window, as a
// pending quit message does for a dialog's modal loop.
void RequestQuit();
bool QuitRequested();
// Tests run many windows in one process.
void ResetQuitForTesting();

// Shows `dialog` and runs events until it is finished (QDialog::done), it is
// destroyed, or the program is asked to quit. Hiding the dialog does not end
// the run. Returns the dialog's result (Rejected when it was never finished).
int RunUntilFinished(QDialog& dialog);

// Number of runs going on now (tests look at it to know a window is up).
int RunningModalLoops();

}  // namespace tulgo
