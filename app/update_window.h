#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <thread>

class QKeyEvent;
class QLabel;
class QProgressBar;
class QShowEvent;

namespace tulgo {

// The update window: hosts InstallerDownloadWorker while it downloads,
// verifies and starts a new installer, and shows how much has arrived. It is a
// plain window, without the skinned frame of the other windows. Escape (or
// Enter, or closing it) ends its run and stops the download.
class update final : public QDialog {
    Q_OBJECT

public:
    explicit update(QWidget* parent = nullptr);
    ~update() override;
    Q_DISABLE_COPY_MOVE(update)

    // The installer's path on the service site (the version answer's second
    // field); set before the window runs.
    QString m_downloadPath;

    // Stops the download if it still runs and waits for the worker's end.
    void StopWorker();
    // True once the worker came to its last step: the process is to end.
    bool WorkerFinished() const { return m_workerFinished.load(); }

protected:
    bool OnInitDialog();
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowProgress(int percent);

    QLabel* m_percentText = nullptr;
    QProgressBar* m_progressBar = nullptr;
    bool m_initialised = false;
    std::atomic<bool> m_workerFinished{false};
    std::jthread m_worker;
};

// How the update window's run ended.
enum class UpdateEnd {
    // The worker came to its end (installer started, or refused and deleted):
    // the process is to end now with exit code 0.
    ProcessEnds,
    // The user ended the window's run; the download was stopped.
    Cancelled,
};

// Start-up's entry to the update: runs the update window modally for
// `downloadPath` and returns when its run is over, the worker stopped and
// joined. Either way the caller ends the program (start-up returns, main
// returns 0), so the process ends through normal exit handling with every
// destructor run (the single-instance lock is released before an installer
// that restarts the program needs it).
UpdateEnd RunUpdateWindow(const QString& downloadPath);

}  // namespace tulgo
