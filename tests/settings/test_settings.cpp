/*
 * Round-trips the settings file: WriteSettingsFile stores entries, ReadSettingsEntries turns the
 * file back into entries, and the startup, login-window and options-window readers each interpret
 * that same entry list. Hand-made files, written through the same scrambling the program uses, pin
 * down the entry format: "A-A" ends an entry, a "!!sw!!" entry is not counted, the password is the
 * second "|" part, and at most ten entries are kept. Further tests check folder and file modes,
 * the refusal of planted symbolic links, and password sealing with the per-user key file. Every
 * test runs in a fresh private home, so each one starts with no settings file and no key file.
 */
#include "account/settings_file.h"
#include "app/program_constants.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "service/scrambler.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace tulgo;

namespace {

// An unreadable or missing file reads as an empty array.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteRaw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed QVERIFY returns only from this helper, but it still marks the test as failed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A settings file holding `plain`, scrambled as the program stores it.
void WritePlainSettings(const QString& plain)
{
    // Stored scrambled and as Latin-1, the same form the program writes.
    WriteRaw(SettingsFilePath(), ScrambleText(plain).toLatin1());
}

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    // lstat reports a link's own mode, not its target's; only the permission bits are kept, and a
    // failed lstat gives 0xFFFF, which matches no expected mode.
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

}  // namespace

class TestSettings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testing::PrivateHome> m_home;

private slots:
    void initTestCase()
    {
        // No Secret Service here: the key file is what protects the password.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // A fresh home for each test, so every test starts without a settings or key file.
    void init() { m_home = std::make_unique<testing::PrivateHome>(); }
    void cleanup() { m_home.reset(); }

    void writeThenEveryReader_data()
    {
        QTest::addColumn<bool>("saveId");
        QTest::addColumn<bool>("autoLogin");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("startupLogsIn");
        QTest::addColumn<QString>("loginSavedId");
        QTest::addColumn<bool>("loginSi");
        QTest::addColumn<bool>("loginSa");
        QTest::addColumn<bool>("optionsSi");
        QTest::addColumn<bool>("optionsSa");

        const QString id = QStringLiteral("user_1");
        const QString pw = QStringLiteral("p@ss w0rd");
        // One entry per ticked box: both give 2, one gives 1, neither gives 0.
        QTest::newRow("both boxes") << true << true << id << pw << true << 2 << true << id << true << true << true << true;
        QTest::newRow("save id only") << true << false << id << pw << true << 1 << false << id << true << false << true << false;
        QTest::newRow("auto login only") << false << true << id << pw << true << 1 << true << id << false << true << false << true;
        QTest::newRow("neither") << false << false << id << pw << true << 0 << false << QString() << false << false << false << false;
        QTest::newRow("A and - alone survive") << true << true << QStringLiteral("A-b-A") << QStringLiteral("-A-") << true << 2 << true << QStringLiteral("A-b-A") << true << true << true << true;
        // The end marker inside an ID cuts the entry: "ab" and "cd" are two entries.
        QTest::newRow("A-A inside the id") << true << false << QStringLiteral("abA-Acd") << pw << true << 2 << false << QString() << false << false << true << true;
        // An empty ID still yields a save-ID entry, and the login window shows the box ticked with
        // an empty ID.
        QTest::newRow("empty id") << true << false << QString() << pw << true << 1 << false << QString() << true << false << true << false;
        // Protected, so "|", "A-A" and any character survive in the password.
        QTest::newRow("awkward password") << false << true << id << QStringLiteral("a|bA-A비밀") << true << 1 << true << id << false << true << false << true;
        QTest::newRow("latin-1 id") << true << true << QStringLiteral("jos\u00e9") << pw << true << 2 << true << QStringLiteral("jos\u00e9") << true << true << true << true;
        // An ID the one-byte file cannot keep is refused, never stored altered.
        QTest::newRow("korean id refused") << true << true << QStringLiteral("홍길동") << pw << false << 0 << false << QString() << false << false << false << false;
        // A line break inside the ID makes the write fail and leaves nothing stored.
        QTest::newRow("line end in id refused") << true << false << QStringLiteral("a\nb") << pw << false << 0 << false << QString() << false << false << false << false;
    }
    void writeThenEveryReader()
    {
        QFETCH(bool, saveId);
        QFETCH(bool, autoLogin);
        QFETCH(QString, userId);
        QFETCH(QString, password);
        QFETCH(bool, stored);
        QFETCH(int, count);

        // The write result must match the row's stored column; a refused ID leaves the file
        // without entries.
        QCOMPARE(WriteSettingsFile(saveId, autoLogin, userId, password), stored);
        const SettingsEntries entries = ReadSettingsEntries();
        QCOMPARE(entries.count(), count);

        const StartupSettings startup = ReadStartupSettings(entries);
        QTEST(startup.autoLogin, "startupLogsIn");
        // Credentials are compared only when startup would log in, since otherwise they are not
        // read.
        if (startup.autoLogin) {
            QCOMPARE(startup.userId, userId);
            QCOMPARE(startup.password, password);
        }
        const LoginWindowSettings login = ReadLoginWindowSettings(entries);
        QTEST(login.savedId, "loginSavedId");
        QTEST(login.saveIdTicked, "loginSi");
        QTEST(login.autoLoginTicked, "loginSa");
        const OptionsWindowSettings options = ReadOptionsWindowSettings(entries);
        QTEST(options.saveIdTicked, "optionsSi");
        QTEST(options.autoLoginTicked, "optionsSa");

        // Markers, the ID as typed and the password never show on disk.
        const QByteArray disk = ReadAll(SettingsFilePath());
        QVERIFY(!disk.contains("!!s"));
        // Only IDs longer than three characters are searched for on disk.
        if (userId.size() > 3)
            QVERIFY(!disk.contains(userId.toLatin1()));
        QVERIFY(!disk.contains("p@ss"));
        // With neither box ticked, the file exists but is empty.
        if (!saveId && !autoLogin)
            QCOMPARE(disk.size(), 0);
        QVERIFY(!disk.contains('\n') && !disk.contains('\r'));
    }

    void handMadeFiles_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("startupPassword");
        QTest::newRow("skip entry is not counted")
            << QStringLiteral("!!sw!!A-A!!si!!=bobA-A") << QStringList{QStringLiteral("!!si!!=bob")} << QString();
        QTest::newRow("password itself")
            << QStringLiteral("!!sa!!=bob|secretA-A") << QStringList{QStringLiteral("!!sa!!=bob|secret")} << QStringLiteral("secret");
        QTest::newRow("password itself with a bar")
            << QStringLiteral("!!sa!!=bob|pa|ssA-A") << QStringList{QStringLiteral("!!sa!!=bob|pa|ss")} << QStringLiteral("pa");
        QTest::newRow("hex that is not ours is the password")
            << QStringLiteral("!!sa!!=bob|deadbeef00A-A") << QStringList{QStringLiteral("!!sa!!=bob|deadbeef00")} << QStringLiteral("deadbeef00");
        QTest::newRow("no password part")
            << QStringLiteral("!!sa!!=bobA-A") << QStringList{QStringLiteral("!!sa!!=bob")} << QString();
        QTest::newRow("remainder after the last marker counts")
            << QStringLiteral("A-A!!si!!=aA-AA-A!!sa!!=b|c") << QStringList{QStringLiteral("!!si!!=a"), QStringLiteral("!!sa!!=b|c")} << QStringLiteral("c");
        QStringList ten;
        QString twelve;
        // Builds twelve entries u0 to u11; only the first ten may be read back.
        for (int i = 0; i < 12; ++i) {
            twelve += QStringLiteral("!!si!!=u%1A-A").arg(i);
            if (i < 10)
                ten << QStringLiteral("!!si!!=u%1").arg(i);
        }
        QTest::newRow("at most ten entries") << twelve << ten << QString();
    }
    void handMadeFiles()
    {
        QFETCH(QString, plain);
        QFETCH(QStringList, entries);
        QFETCH(QString, startupPassword);
        WritePlainSettings(plain);
        const SettingsEntries read = ReadSettingsEntries();
        QCOMPARE(read.entries, entries);
        QCOMPARE(ReadStartupSettings(read).password, startupPassword);
    }

    void lineEndsInTheFileAreIgnored()
    {
        const QByteArray scrambled = ScrambleText(QStringLiteral("!!si!!=aliceA-A")).toLatin1();
        // CR LF is inserted after byte 4 and LF after byte 9 of the scrambled text; the reader
        // must skip both.
        WriteRaw(SettingsFilePath(), scrambled.left(4) + "\r\n" + scrambled.mid(4, 5) + "\n" + scrambled.mid(9));
        QCOMPARE(ReadSettingsEntries().entries, QStringList{QStringLiteral("!!si!!=alice")});
    }

    void missingFileReadsAsNoEntries()
    {
        QVERIFY(!QFile::exists(SettingsFilePath()));
        QCOMPARE(ReadSettingsEntries().count(), 0);
    }

    void loginWindowWithBothMarkersInOneEntry()
    {
        // Count 1: the save-ID marker is read first, then the auto-login
        // marker on the same entry overrides the ID (only its own marker is
        // stripped, so the other one stays in the ID).
        SettingsEntries one;
        one.entries << QStringLiteral("!!si!!=!!sa!!=carol|x");
        const LoginWindowSettings login = ReadLoginWindowSettings(one);
        QCOMPARE(login.savedId, QStringLiteral("!!si!!=carol"));
        QVERIFY(login.saveIdTicked && login.autoLoginTicked);
        // Count 2: only the second entry is looked at.
        SettingsEntries two;
        two.entries << QStringLiteral("!!sa!!=first|x") << QStringLiteral("!!si!!=second");
        QCOMPARE(ReadLoginWindowSettings(two).savedId, QString());
        QVERIFY(!ReadStartupSettings(two).autoLogin);
        QVERIFY(ReadOptionsWindowSettings(two).autoLoginTicked);
    }

    void splitKeepsAtMostTenParts()
    {
        // Empty parts are kept, twelve parts are cut to ten, and StripMarker removes every
        // occurrence of the marker.
        QCOMPARE(SplitEntryValue(QStringLiteral("a||b")), (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
        QCOMPARE(SplitEntryValue(QStringLiteral("0|1|2|3|4|5|6|7|8|9|10|11")).size(), 10);
        QCOMPARE(StripMarker(QStringLiteral("!!si!!=a!!si!!=b"), kSaveIdMarker), QStringLiteral("ab"));
    }

    void fileAndFolderArePrivate()
    {
        // A folder left open by someone is closed again before use.
        const QString folder = m_home->path() + QStringLiteral("/cache/tulgo");
        QVERIFY(QDir().mkpath(folder));
        // The folder starts out readable by others (0705); the write must tighten it back to 0700.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        QVERIFY(WriteSettingsFile(true, true, QStringLiteral("dave"), QStringLiteral("pw")));
        QCOMPARE(SettingsFilePath(), folder + QStringLiteral("/tulgo.txt"));
        QCOMPARE(ModeOf(folder), 0700u);
        QCOMPARE(ModeOf(SettingsFilePath()), 0600u);
        // Only tulgo.txt remains in the folder, including hidden files.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tulgo.txt")});
        // The key file that protects the password is private as well.
        QCOMPARE(ModeOf(UserDataFolder() + QStringLiteral("data-protection.key")), 0600u);
        QCOMPARE(ModeOf(m_home->path() + QStringLiteral("/data/tulgo")), 0700u);
    }

    void plantedLinkIsNeverFollowed()
    {
        // A file outside the program's folder, reached through a link planted at the settings
        // path.
        const QString victim = m_home->path() + QStringLiteral("/victim");
        WriteRaw(victim, ScrambleText(QStringLiteral("!!sa!!=mallory|pwA-A")).toLatin1());
        const QByteArray before = ReadAll(victim);
        QVERIFY(QFile::link(victim, SettingsFilePath()));
        // Reading through the link is refused.
        QCOMPARE(ReadSettingsEntries().count(), 0);
        // Writing replaces the link with a file of our own.
        QVERIFY(WriteSettingsFile(true, false, QStringLiteral("erin"), QString()));
        // The link target keeps its bytes, and the new file holds only the ID just written.
        QCOMPARE(ReadAll(victim), before);
        QVERIFY(!QFileInfo(SettingsFilePath()).isSymLink());
        QCOMPARE(ReadLoginWindowSettings(ReadSettingsEntries()).savedId, QStringLiteral("erin"));
    }

    void folderReplacedByALinkIsRefused()
    {
        const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, m_home->path() + QStringLiteral("/cache/tulgo")));
        // A linked folder gives no temporary folder, so the write fails and nothing lands at the
        // link target.
        QCOMPARE(UserTempFolder(), QString());
        QVERIFY(!WriteSettingsFile(true, false, QStringLiteral("frank"), QString()));
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    void protectionRoundTripWithKeyFile()
    {
        const QByteArray plain = "s3cret \xea\xb0\x80";
        const auto sealed = ProtectForCurrentUser(plain);
        QVERIFY(sealed);
        // One source byte, a 12-byte nonce, the text and a 16-byte tag: for the 10-byte text here,
        // 1 + 12 + 10 + 16 = 39.
        QCOMPARE(sealed->size(), 1 + 12 + plain.size() + 16);
        QCOMPARE(static_cast<unsigned char>(sealed->at(0)), 0x02);  // key file
        QCOMPARE(UnprotectForCurrentUser(*sealed), std::optional<QByteArray>(plain));
        const auto again = ProtectForCurrentUser(plain);
        QVERIFY(again && *again != *sealed);  // fresh nonce every time
        QCOMPARE(UnprotectForCurrentUser(*again), std::optional<QByteArray>(plain));

        // Any altered byte (source, nonce, text, tag) is refused.
        for (qsizetype i : {qsizetype(0), qsizetype(5), qsizetype(14), sealed->size() - 1}) {
            QByteArray altered = *sealed;
            altered[i] = static_cast<char>(altered.at(i) ^ 0x01);
            QVERIFY2(!UnprotectForCurrentUser(altered), qPrintable(QString::number(i)));
        }
        // Twenty bytes are fewer than the 29 that the source byte, nonce and tag need.
        QVERIFY(!UnprotectForCurrentUser(sealed->left(20)));

        // Another user's key (here: a new key file) cannot open it, and the
        // stored field then reads as the text itself.
        const QString field = QString::fromLatin1(sealed->toHex());
        QCOMPARE(RecoverStoredPassword(field), QString::fromUtf8(plain));
        QVERIFY(QFile::remove(UserDataFolder() + QStringLiteral("data-protection.key")));
        QVERIFY(!UnprotectForCurrentUser(*sealed));
        QCOMPARE(RecoverStoredPassword(field), field);
    }

    void keyFileOpenToOthersIsNotUsed()
    {
        const QString keyPath = UserDataFolder() + QStringLiteral("data-protection.key");
        // A 32-byte key file readable by others (0644) must be refused rather than used.
        WriteRaw(keyPath, QByteArray(32, 'k'));
        QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(!ProtectForCurrentUser("x"));
        // The password is then left out rather than stored in the clear.
        QVERIFY(!WriteSettingsFile(true, true, QStringLiteral("gina"), QStringLiteral("topsecret")));
        const SettingsEntries entries = ReadSettingsEntries();
        QCOMPARE(entries.entries, QStringList{QStringLiteral("!!si!!=gina")});
        QVERIFY(!ReadStartupSettings(entries).autoLogin);
        QCOMPARE(ReadAll(keyPath), QByteArray(32, 'k'));  // never overwritten
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
