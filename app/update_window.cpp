/*
 * Runs the update window. Showing it the first time starts InstallerDownloadWorker on a jthread,
 * and the worker's progress and end hooks post back to the window's thread as queued calls.
 * RunUpdateWindow runs the window until its run ends, then stops and joins the worker and reports
 * whether the worker reached its end step. The finished flag is atomic because the worker thread
 * sets it while the window thread reads it.
 */
#include "app/update_window.h"

#include "app/installer_download.h"
#include "app/program_constants.h"
#include "app/session_state.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tulgo {

update::update(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(Constants().ProductName);
    setWindowIcon(ProgramIcon());
    setModal(true);
    m_percentText = new QLabel(FormatDownloadPercent(0), this);
    m_percentText->setObjectName(QStringLiteral("percentText"));
    m_percentText->setAlignment(Qt::AlignCenter);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_percentText);
    layout->addWidget(m_progressBar);
    setFixedSize(320, 90);
}

update::~update()
{
    StopWorker();
}

void update::StopWorker()
{
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}

bool update::OnInitDialog()
{
    // Stored before the worker starts, so the worker reads a path no thread is still writing.
    Session().UpdateDownloadPath = m_downloadPath;

    InstallerDownloadHooks hooks;
    hooks.progress = [this](int percent) {
        QMetaObject::invokeMethod(this, [this, percent] { ShowProgress(percent); }, Qt::QueuedConnection);
    };
    hooks.endProcess = [this] {
        // Set on the worker's thread before the queued close, so WorkerFinished is already true
        // when the run ends this way.
        m_workerFinished = true;
        QMetaObject::invokeMethod(this, [this] { done(QDialog::Accepted); }, Qt::QueuedConnection);
    };
    m_worker = std::jthread([hooks = std::move(hooks)](std::stop_token stop) {
        InstallerDownloadWorker(std::move(stop), hooks);
    });
    return true;
}

void update::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent comes on every show; the flag makes sure only the first one starts a worker.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
}

void update::keyPressEvent(QKeyEvent* event)
{
    // Enter ends the run like Escape: the window has no button to take it.
    if (event->modifiers() == Qt::NoModifier
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void update::ShowProgress(int percent)
{
    if (percent < 0) {
        m_progressBar->setRange(0, 0);  // no announced length: a busy bar only
        m_percentText->clear();
        return;
    }
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(percent);
    m_percentText->setText(FormatDownloadPercent(percent));
}

UpdateEnd RunUpdateWindow(const QString& downloadPath)
{
    update window;
    window.m_downloadPath = downloadPath;
    RunUntilFinished(window);
    // Joins the worker before the flag is read; a stop request ends the worker without endProcess,
    // so a run the user ended reports Cancelled.
    window.StopWorker();
    return window.WorkerFinished() ? UpdateEnd::ProcessEnds : UpdateEnd::Cancelled;
}

}  // namespace tulgo
