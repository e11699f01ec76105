#include "platform/single_instance.h"
#include "platform/linux/private_folder.h"
#include "platform/paths.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/stat.h>
#include <unistd.h>

namespace tulgo {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr int kAnswerWaitMs = 2000;

// The user's runtime folder when it is really the user's own and closed to
// others, else our private folder in the user's cache.
QString LockFolder()
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.startsWith(QLatin1Char('/'))) {
        struct stat st {};
        if (lstat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
            return runtime + QLatin1Char('/');
    }
    return UserTempFolder();
}

QString SafeFileName(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

}  // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(SafeFileName(name))
{
    const QString folder = LockFolder();
    if (folder.isEmpty()) {
        // Nowhere private to keep the lock: run rather than refuse to start.
        m_first = true;
        return;
    }
    m_lock = std::make_unique<QLockFile>(folder + m_name + QStringLiteral(".lock"));
    // The first copy may run for days: its lock is never stale by age, only
    // when the process that holds it has gone.
    m_lock->setStaleLockTime(0);
    m_first = m_lock->tryLock(0);
    if (!m_first)
        return;

    const QString socketPath = folder + m_name + QStringLiteral(".socket");
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket left here is from a copy that crashed.
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath))
        return;  // still the only copy; later copies just cannot reach us
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine())
                    return;
                const QByteArray request = peer->readLine(64);
                if (request == kShowRequest)
                    emit showWindowRequested();
                peer->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock && m_first)
        m_lock->unlock();
}

bool SingleInstance::isFirst() const
{
    return m_first;
}

void SingleInstance::askFirstToShowWindow() const
{
    if (m_first)
        return;
    const QString folder = LockFolder();
    if (folder.isEmpty())
        return;
    QLocalSocket socket;
    socket.connectToServer(folder + m_name + QStringLiteral(".socket"));
    if (!socket.waitForConnected(kAnswerWaitMs))
        return;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAnswerWaitMs);
    // The first copy hangs up once it has read the request.
    socket.waitForDisconnected(kAnswerWaitMs);
}

}  // namespace tulgo
