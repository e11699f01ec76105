/*
 * Drives the tulgo-site program from the build folder for tests. Account subcommands run to
 * completion against the database in the object's temporary folder, while serve runs in the
 * long-lived m_process. start learns the port the system chose from the server's first output
 * line, and port and baseUrl report it afterwards. stop, which the destructor also calls, asks the
 * server to end and kills it if it does not.
 */
#include "tests/site/site_process.h"

#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace tulgo::testing {

SiteProcess::SiteProcess() = default;

SiteProcess::~SiteProcess()
{
    stop();
}

QString SiteProcess::Program()
{
    return BuildDir() + QStringLiteral("/site/server/tulgo-site");
}

bool SiteProcess::account(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(Program(), QStringList{QStringLiteral("account")} + args
                           + QStringList{QStringLiteral("--db"), databasePath()});
    if (!p.waitForStarted(10000))
        return false;
    // Closing the write channel after the input lets a subcommand that reads standard input, such
    // as a password given as "-", see its end.
    p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool SiteProcess::addAccount(const QString& id, const QString& password, int days, const QString& ip)
{
    return account({QStringLiteral("add"), id, password, QStringLiteral("--days"), QString::number(days),
                    QStringLiteral("--ip"), ip});
}

bool SiteProcess::start(const QStringList& args)
{
    // Standard error goes to the test's own output, so standard output holds only the server's
    // lines, the first of which is parsed below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(Program(), QStringList{QStringLiteral("serve"), QStringLiteral("--db"), databasePath(),
                                           QStringLiteral("--port"), QStringLiteral("0")}
                                   + args);
    if (!m_process.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Polls in 100 ms steps for up to 10 seconds, stopping early if the server exits before
    // printing a line.
    while (!m_process.canReadLine() && timer.elapsed() < 10000 && running())
        m_process.waitForReadyRead(100);
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("listening 127.0.0.1:"))
        return false;
    m_port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
    return m_port != 0;
}

void SiteProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString SiteProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray RawExchange(quint16 port, const QByteArray& request, int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < waitMs) {
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    // Picks up bytes that arrived with the peer's close, after the loop saw the socket leave the
    // connected state.
    reply += socket.readAll();
    return reply;
}

}  // namespace tulgo::testing
