// The whole update run in a driver process against a local site: download
// into the private temporary folder, signature check, detached launch of a
// verified installer only, and the process end.

#include "app/installer_download.h"
#include "tests/support/test_support.h"
#include "tests/update/signing_key.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace tulgo;
using tulgo::testing::BuildDir;
using tulgo::testing::PrivateHome;
using tulgo::testing::SigningKey;

namespace {

// What lies at the installer path before a run: nothing, a copy matching m_signature, or a copy
// changed after signing ("exit 0" turned into "exit 1").
enum class Earlier { None, Valid, Tampered };

// The length is passed explicitly, so zero bytes inside a signature or body are kept instead of
// ending the string.
std::string Std(const QByteArray& bytes)
{
    return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

// Needed so Earlier can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Earlier)

class UpdateFlowTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void launchesOnlyVerifiedInstaller_data();
    void launchesOnlyVerifiedInstaller();
    void escapeDuringDownloadEndsProgram_data();
    void escapeDuringDownloadEndsProgram();

private:
    void startSite();
    QString deadBaseUrl() const;
    void placeEarlierInstaller(Earlier earlier);
    QProcess* runDriver(const QString& baseUrl, const QString& downloadPath, int escapeAt = 0);

    // m_home is built with the test object, before initTestCase, so InstallerFilePath already
    // resolves inside the private home when it is first called.
    PrivateHome m_home;
    QTemporaryDir m_work;
    std::unique_ptr<SigningKey> m_key;
    std::unique_ptr<SigningKey> m_otherKey;
    QString m_marker;
    QByteArray m_installer;
    QByteArray m_signature;
    QString m_installerPath;

    // The server runs on m_siteThread; its handlers write m_lastAgent under m_agentMutex and read
    // m_releaseSlow, which the test thread sets.
    httplib::Server m_site;
    std::thread m_siteThread;
    int m_port = 0;
    // While false, the slow and stuck-signature handlers hold their answers; setting it true lets
    // them finish.
    std::atomic<bool> m_releaseSlow{false};
    std::mutex m_agentMutex;
    std::string m_lastAgent;
    std::unique_ptr<QProcess> m_driver;
};

void UpdateFlowTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    m_key = std::make_unique<SigningKey>(m_work.path(), QStringLiteral("key"));
    m_otherKey = std::make_unique<SigningKey>(m_work.path(), QStringLiteral("other"));
    QVERIFY2(m_key->ok() && m_otherKey->ok(), "tulgo-sign keygen failed");

    // The test installer: a script that leaves a marker, padded so that the
    // download takes several pieces.
    m_marker = m_work.filePath(QStringLiteral("installer-ran"));
    // The marker path is put inside single quotes in the script; padding lines are added until the
    // body reaches at least 40000 bytes, so the download arrives over several reads.
    m_installer = "#!/bin/sh\necho ran > '" + QFile::encodeName(m_marker) + "'\nexit 0\n";
    while (m_installer.size() < 40000)
        m_installer += "# padding of the test installer, never run\n";
    m_signature = m_key->signBytes(m_installer);
    // 64 bytes is the size of an Ed25519 signature.
    QCOMPARE(m_signature.size(), 64);

    m_installerPath = InstallerFilePath();
    // The installer must land under the private home, so no run touches the user's real files.
    QVERIFY2(m_installerPath.startsWith(m_home.path()), qPrintable(m_installerPath));
    QVERIFY(m_installerPath.endsWith(QLatin1String("/setup.run")));

    startSite();
}

// Builds the route table once for all rows. The altered body has the same length as the real one
// but a different second-to-last byte, and it is served with the real signature, so only the check
// can tell them apart.
void UpdateFlowTest::startSite()
{
    const std::string installer = Std(m_installer);
    QByteArray altered = m_installer;
    altered[altered.size() - 2] = 'X';
    const std::string alteredBody = Std(altered);
    const std::string signature = Std(m_signature);
    const std::string otherSignature = Std(m_otherKey->signBytes(m_installer));

    // The body is captured by value, so each handler keeps its own copy after startSite returns;
    // every request records its User-Agent for the launch rows.
    auto serve = [this](const std::string& path, const std::string& body) {
        m_site.Get(path, [this, body](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_agentMutex);
                m_lastAgent = request.get_header_value("User-Agent");
            }
            response.set_content(body, "application/octet-stream");
        });
    };
    serve("/", installer);  // what the bare site address gives
    serve("/download/good.run", installer);
    serve("/download/good.run.sig", signature);
    serve("/download/altered.run", alteredBody);
    serve("/download/altered.run.sig", signature);
    serve("/download/otherkey.run", installer);
    serve("/download/otherkey.run.sig", otherSignature);
    serve("/download/unsigned.run", installer);  // its .sig is not there: 404
    serve("/download/partial.run.sig", signature);
    serve("/download/slow.run.sig", signature);
    serve("/download/stuck-sig.run", installer);

    // Announces the whole length, sends half, and closes the connection.
    m_site.Get("/download/partial.run", [installer](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(installer.size(), "application/octet-stream",
                                      [installer](size_t, size_t, httplib::DataSink& sink) {
                                          sink.write(installer.data(), installer.size() / 2);
                                          return false;
                                      });
    });
    // Sends a quarter, then holds the connection until the test lets go.
    m_site.Get("/download/slow.run", [this, installer](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(installer.size(), "application/octet-stream",
                                      [this, installer](size_t offset, size_t, httplib::DataSink& sink) {
                                          // The first call, at offset 0, sends a quarter and
                                          // returns true so the provider is called again; the next
                                          // call waits up to 1000 × 20 ms = 20 s, or until
                                          // released, then returns false without sending the rest.
                                          if (offset == 0) {
                                              sink.write(installer.data(), installer.size() / 4);
                                              return true;
                                          }
                                          for (int i = 0; i < 1000 && !m_releaseSlow; ++i)
                                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                          return false;
                                      });
    });

    // Holds the signature back until the test lets go.
    m_site.Get("/download/stuck-sig.run.sig", [this, signature](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(signature.size(), "application/octet-stream",
                                      [this, signature](size_t, size_t, httplib::DataSink& sink) {
                                          // Waits the same 20 s at most before sending the whole
                                          // signature, so a driver that waits for it would stay
                                          // blocked in this row.
                                          for (int i = 0; i < 1000 && !m_releaseSlow; ++i)
                                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                          sink.write(signature.data(), signature.size());
                                          return true;
                                      });
    });

    // The port is bound on loopback before the thread starts, so m_port is known to every test;
    // listen_after_bind blocks on the thread until stop is called.
    m_port = m_site.bind_to_any_port("127.0.0.1");
    QVERIFY(m_port > 0);
    m_siteThread = std::thread([this] { m_site.listen_after_bind(); });
}

// The held handlers are released first so the server threads can finish, any driver still running
// is killed, and only then is the server stopped and its thread joined.
void UpdateFlowTest::cleanupTestCase()
{
    m_releaseSlow = true;
    if (m_driver && m_driver->state() != QProcess::NotRunning) {
        m_driver->kill();
        m_driver->waitForFinished(5000);
    }
    m_site.stop();
    if (m_siteThread.joinable())
        m_siteThread.join();
}

// Clears the marker, the installer and its signature before every row, so no row sees what an
// earlier one left.
void UpdateFlowTest::init()
{
    QFile::remove(m_marker);
    QFile::remove(m_installerPath);
    QFile::remove(m_installerPath + QStringLiteral(".sig"));
}

// Opens a loopback port the system chose and closes it at once, giving an address where nothing
// listens any more; an empty string if no port could be opened.
QString UpdateFlowTest::deadBaseUrl() const
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// mkpath is needed because the installer folder may not exist yet in the fresh home. Both kinds of
// earlier copy get the real signature, so the tampered one fails only on its content.
void UpdateFlowTest::placeEarlierInstaller(Earlier earlier)
{
    if (earlier == Earlier::None)
        return;
    QVERIFY(QDir().mkpath(QFileInfo(m_installerPath).path()));
    QByteArray content = m_installer;
    if (earlier == Earlier::Tampered)
        content.replace("exit 0", "exit 1");
    QFile file(m_installerPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QFile signature(m_installerPath + QStringLiteral(".sig"));
    QVERIFY(signature.open(QIODevice::WriteOnly | QIODevice::Truncate));
    signature.write(m_signature);
}

// Each call replaces m_driver. The arguments are the base address, the download path and the
// public key in hex, plus "escape=N" when escapeAt is positive.
QProcess* UpdateFlowTest::runDriver(const QString& baseUrl, const QString& downloadPath, int escapeAt)
{
    m_driver = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The installer goes direct: a proxy from the environment must not be used.
    environment.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("HTTP_PROXY"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("ALL_PROXY"), QStringLiteral("http://127.0.0.1:9"));
    m_driver->setProcessEnvironment(environment);
    QStringList arguments{baseUrl, downloadPath, QString::fromLatin1(m_key->publicKeyHex())};
    if (escapeAt > 0)
        arguments << QStringLiteral("escape=%1").arg(escapeAt);
    m_driver->start(BuildDir() + QStringLiteral("/tests/update/update_driver"), arguments);
    return m_driver.get();
}

void UpdateFlowTest::launchesOnlyVerifiedInstaller_data()
{
    QTest::addColumn<bool>("siteUp");
    QTest::addColumn<QString>("downloadPath");
    QTest::addColumn<Earlier>("earlier");
    QTest::addColumn<bool>("launched");

    QTest::newRow("signed download") << true << "/download/good.run" << Earlier::None << true;
    QTest::newRow("signed download replaces a tampered earlier one")
        << true << "/download/good.run" << Earlier::Tampered << true;
    QTest::newRow("site unreachable: earlier signed installer")
        << false << "/download/good.run" << Earlier::Valid << true;
    QTest::newRow("site unreachable: earlier tampered installer")
        << false << "/download/good.run" << Earlier::Tampered << false;
    // With a site that answers but a download that fails, the valid earlier copy is not used:
    // nothing launches and the file is gone afterwards.
    QTest::newRow("altered installer") << true << "/download/altered.run" << Earlier::Valid << false;
    QTest::newRow("signed by another key") << true << "/download/otherkey.run" << Earlier::Valid << false;
    QTest::newRow("unsigned (no .sig on the site)") << true << "/download/unsigned.run" << Earlier::Valid << false;
    QTest::newRow("partial download") << true << "/download/partial.run" << Earlier::Valid << false;
    QTest::newRow("version answer without download path") << true << "" << Earlier::Valid << false;
}

void UpdateFlowTest::launchesOnlyVerifiedInstaller()
{
    QFETCH(bool, siteUp);
    QFETCH(QString, downloadPath);
    QFETCH(Earlier, earlier);
    QFETCH(bool, launched);

    placeEarlierInstaller(earlier);
    {
        std::lock_guard lock(m_agentMutex);
        m_lastAgent.clear();
    }
    // A row with the site down gets an address where nothing listens, so the driver's connection
    // is refused.
    const QString baseUrl = siteUp ? QStringLiteral("http://127.0.0.1:%1").arg(m_port) : deadBaseUrl();
    QProcess* driver = runDriver(baseUrl, downloadPath);
    QVERIFY(driver->waitForFinished(60000));
    const QByteArray errors = driver->readAllStandardError();
    QVERIFY2(driver->exitStatus() == QProcess::NormalExit, errors.constData());
    // The worker ended the process, whatever the outcome.
    QVERIFY2(driver->exitCode() == 0, errors.constData());

    if (launched) {
        // The installer is launched detached and may write the marker after the driver has ended,
        // hence the wait of up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_marker), 10000);
        // Run bit on our private copy only.
        QCOMPARE(QFile::permissions(m_installerPath) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (siteUp) {
            std::lock_guard lock(m_agentMutex);
            // The site records the agent of the last request it served, which must be "tulgo".
            QCOMPARE(QString::fromStdString(m_lastAgent), QStringLiteral("tulgo"));
        }
    } else {
        QTest::qWait(300);  // a launch would have left the marker by now
        QVERIFY(!QFile::exists(m_marker));
        // A failed check leaves neither the installer nor its signature on disk, even where a
        // valid earlier copy had been placed.
        QVERIFY(!QFile::exists(m_installerPath));
        QVERIFY(!QFile::exists(m_installerPath + QStringLiteral(".sig")));
    }
}

// escapeAt is the percentage at which the driver presses Escape; mostShown is the highest figure
// the window can show by then. A quarter sent gives at most 25; a whole installer awaiting its
// signature shows 100.
void UpdateFlowTest::escapeDuringDownloadEndsProgram_data()
{
    QTest::addColumn<QString>("downloadPath");
    QTest::addColumn<int>("escapeAt");
    QTest::addColumn<int>("mostShown");

    // The site sends a quarter of the installer and holds the rest.
    QTest::newRow("while the installer arrives") << "/download/slow.run" << 1 << 25;
    // The installer arrived whole; its signature is held back.
    QTest::newRow("while the signature is fetched") << "/download/stuck-sig.run" << 100 << 100;
}

void UpdateFlowTest::escapeDuringDownloadEndsProgram()
{
    QFETCH(QString, downloadPath);
    QFETCH(int, escapeAt);
    QFETCH(int, mostShown);

    placeEarlierInstaller(Earlier::Valid);
    // Reset before the run, because an earlier row or cleanup may have left the handlers released.
    m_releaseSlow = false;
    QProcess* driver = runDriver(QStringLiteral("http://127.0.0.1:%1").arg(m_port), downloadPath, escapeAt);
    // The site holds its answer for 20 s; the run must not wait for it.
    QVERIFY(driver->waitForFinished(10000));
    // Releases the held handler so its server thread can end the request.
    m_releaseSlow = true;
    QCOMPARE(driver->exitStatus(), QProcess::NormalExit);
    QCOMPARE(driver->exitCode(), 3);  // ended by the user, not by the worker

    // The window showed how much had arrived before Escape was pressed.
    const QString shown = QString::fromUtf8(driver->readAllStandardOutput()).trimmed();
    // The driver prints the "N %" text it saw just before pressing Escape.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^(\\d+) %$")).match(shown);
    QVERIFY2(match.hasMatch(), qPrintable(shown));
    // Example: in the slow row the figure must lie between 1 and 25.
    QVERIFY(match.captured(1).toInt() >= escapeAt && match.captured(1).toInt() <= mostShown);

    QTest::qWait(300);
    // Escape must not launch the valid earlier copy either, and must remove it.
    QVERIFY(!QFile::exists(m_marker));
    // Nothing unchecked is kept for a later run.
    QVERIFY(!QFile::exists(m_installerPath));
    QVERIFY(!QFile::exists(m_installerPath + QStringLiteral(".sig")));
}

QTEST_GUILESS_MAIN(UpdateFlowTest)
#include "test_update_flow.moc"
