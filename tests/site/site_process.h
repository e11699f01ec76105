#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tulgo::testing {

// The reference site (tulgo-site from the build folder) with a database of
// its own in a temporary folder, serving on a port the system picks.
class SiteProcess final {
public:
    SiteProcess();
    ~SiteProcess();
    SiteProcess(const SiteProcess&) = delete;
    SiteProcess& operator=(const SiteProcess&) = delete;

    static QString Program();

    // Runs "tulgo-site account ARGS --db <this database>"; true on exit code 0.
    bool account(const QStringList& args, const QByteArray& input = {});
    bool addAccount(const QString& id, const QString& password, int days, const QString& ip);

    // Starts "tulgo-site serve" on port 0 with `args` added; true once it
    // printed the port it listens on.
    bool start(const QStringList& args = {});
    void stop();
    bool running() const { return m_process.state() == QProcess::Running; }

    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString databasePath() const { return m_dir.filePath(QStringLiteral("site.db")); }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Sends `request` as it stands to 127.0.0.1:`port` and returns everything the
// peer sent until it closed (or `waitMs` passed).
QByteArray RawExchange(quint16 port, const QByteArray& request, int waitMs = 5000);

}  // namespace tulgo::testing
