/*
 * Checks the data protection and settings code against a real secret service on a private session
 * bus. Protected bytes start with a marker byte, which the tests expect to be 0x01 while the key
 * is kept in the keyring and 0x02 once protection falls back to a key file in the user data
 * folder. Slots run in declaration order and share one keyring. The last slot locks the login
 * collection and leaves it locked.
 */
#include "account/settings_file.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace tulgo;

namespace {

// Runs a tool to completion and returns its standard output followed by its standard error. A tool
// that never starts, or does not finish within 10 seconds, gives "<hung>".
QString Run(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000))
        return QStringLiteral("<hung>");
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
}

}  // namespace

// Runs inside its own session bus with an unlocked keyring (with_keyring.sh).
class TestSettingsKeyring : public QObject {
    Q_OBJECT

private:
    testing::PrivateHome m_home;  // keeps the key file, if any, out of the way

    // The key file the fallback writes. The keyring tests check it stays absent until the keyring
    // is locked.
    QString keyFilePath() const { return UserDataFolder() + QStringLiteral("data-protection.key"); }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty(), "run me through with_keyring.sh");
    }

    void keyLivesInTheSecretService()
    {
        const auto first = ProtectForCurrentUser("one");
        QVERIFY(first);
        QCOMPARE(static_cast<unsigned char>(first->at(0)), 0x01);
        QVERIFY(!QFile::exists(keyFilePath()));
        const auto second = ProtectForCurrentUser("two");
        QVERIFY(second);
        QCOMPARE(UnprotectForCurrentUser(*first), std::optional<QByteArray>("one"));
        QCOMPARE(UnprotectForCurrentUser(*second), std::optional<QByteArray>("two"));
        // One key item, made once and then reused.
        const QString items = Run(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                             QStringLiteral("purpose"), QStringLiteral("password-protection")});
        // secret-tool prints one "secret = " line for each item it finds, so a count of 1 after
        // two protect calls shows the key item was reused.
        QCOMPARE(items.count(QStringLiteral("secret = ")), 1);
    }

    void settingsRoundTrip()
    {
        QVERIFY(WriteSettingsFile(true, true, QStringLiteral("hana"), QStringLiteral("pa|ss 비밀")));
        const StartupSettings startup = ReadStartupSettings(ReadSettingsEntries());
        QVERIFY(startup.autoLogin);
        QCOMPARE(startup.userId, QStringLiteral("hana"));
        QCOMPARE(startup.password, QStringLiteral("pa|ss 비밀"));
        QVERIFY(!QFile::exists(keyFilePath()));
    }

    void lockedKeyringNeitherPromptsNorHangs()
    {
        const auto sealed = ProtectForCurrentUser("before lock");
        QVERIFY(sealed);
        // Locks the login collection through the secret service's Lock method. The reply lists the
        // locked object, which the next check looks for.
        const QString locked = Run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service.Lock"),
             QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
        QVERIFY2(locked.contains(QStringLiteral("/org/freedesktop/secrets/collection/login")), qPrintable(locked));
        QElapsedTimer clock;
        clock.start();
        // The locked key is not reachable without a prompt: no answer rather
        // than a wait for a user who is not there.
        QVERIFY(!UnprotectForCurrentUser(*sealed));
        // Protection goes on with the key file.
        const auto fallback = ProtectForCurrentUser("after lock");
        QVERIFY(fallback);
        QCOMPARE(static_cast<unsigned char>(fallback->at(0)), 0x02);
        QCOMPARE(UnprotectForCurrentUser(*fallback), std::optional<QByteArray>("after lock"));
        QVERIFY(QFile::exists(keyFilePath()));
        // The whole locked sequence, the failed unprotect and the fallback included, must finish
        // within 15 seconds.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestSettingsKeyring)
#include "test_settings_keyring.moc"
