/*
 * Tests the Linux platform layer: the single-instance lock, detached starts, the browser and
 * network-tool launchers, and the XDG folders. The test binary also serves as the second program
 * copy: main checks TULGO_TEST_COPY and runs RunAsCopy instead of the tests, and StartCopy
 * relaunches the binary with that variable set. The browser and tool tests put executable scripts
 * first on PATH to record the arguments they get. m_home supplies the home path under which the
 * lock and folders are expected.
 */
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <unistd.h>

using namespace tulgo;

namespace {

// Exit codes of the copy: 10 when it got the lock, 20 when another holder was found and asked to
// show its window.
constexpr int kExitFirst = 10;
constexpr int kExitLater = 20;

// This program started again as another copy of the application.
int RunAsCopy(const QString& name, bool crash)
{
    SingleInstance instance(name);
    if (!instance.isFirst()) {
        instance.askFirstToShowWindow();
        return kExitLater;
    }
    if (crash)
        _exit(kExitFirst);  // gone without unlocking, like a crash
    return kExitFirst;
}

int StartCopy(const QString& name, bool crash = false, QProcess* running = nullptr)
{
    QProcess local;
    // With a caller's QProcess, the copy keeps running after this returns. Without one, a local
    // process is waited for and destroyed here.
    QProcess& copy = running ? *running : local;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TULGO_TEST_COPY"), name);
    env.insert(QStringLiteral("TULGO_TEST_CRASH"), crash ? QStringLiteral("1") : QStringLiteral("0"));
    copy.setProcessEnvironment(env);
    // No arguments are given: the environment alone makes the child run RunAsCopy.
    copy.start(QCoreApplication::applicationFilePath(), {});
    if (running)
        return -1;
    // Waits up to 20 s. A timeout yields -1, which matches neither exit code.
    return copy.waitForFinished(20000) ? copy.exitCode() : -1;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Children of this process that still exist (running or zombie).
QStringList Children()
{
    QStringList pids;
    // Each thread's "children" file lists its child pids, separated by spaces. Unreaped zombies
    // stay listed until waited for.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        pids += QString::fromLatin1(ReadAll(tasks.filePath(task) + QStringLiteral("/children"))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return pids;
}

void WriteScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The shebang makes the script run by /bin/sh when started directly.
    file.write("#!/bin/sh\n" + body);
    file.close();
    // Execute permission is needed for PATH lookup to start the script.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

}  // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private:
    testing::PrivateHome m_home;

private slots:
    void secondCopyAsksTheFirstForItsWindow()
    {
        // The lock file is named after the instance name and lives under runtime in the private
        // home.
        SingleInstance first(QStringLiteral("tulgo.exe"));
        QVERIFY(first.isFirst());
        QVERIFY(QFile::exists(m_home.path() + QStringLiteral("/runtime/tulgo.exe.lock")));
        QSignalSpy asked(&first, &SingleInstance::showWindowRequested);
        QProcess copy;
        // Starts the copy without waiting. This test's event loop must run (QTRY below) for the
        // first instance to receive the request.
        StartCopy(QStringLiteral("tulgo.exe"), false, &copy);
        QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(copy.state(), QProcess::NotRunning, 20000);
        QCOMPARE(copy.exitCode(), kExitLater);
        // Another name is another program.
        QCOMPARE(StartCopy(QStringLiteral("other.exe")), kExitFirst);
        // The other copy took a lock of its own, so no request reached this instance.
        QCOMPARE(asked.count(), 1);
    }

    void lockIsFreedWhenTheFirstEnds()
    {
        {
            SingleInstance first(QStringLiteral("tulgo.exe"));
            QVERIFY(first.isFirst());
        }
        // After the scope ends, the child gets the lock and exits with 10.
        QCOMPARE(StartCopy(QStringLiteral("tulgo.exe")), kExitFirst);
    }

    void crashedFirstCopyDoesNotBlockTheNext()
    {
        // The crashed child exits with 10 while still holding the lock, which leaves its files in
        // place.
        QCOMPARE(StartCopy(QStringLiteral("tulgo.exe"), true), kExitFirst);
        SingleInstance next(QStringLiteral("tulgo.exe"));
        QVERIFY(next.isFirst());
        // Its socket is live again, not the dead copy's.
        QSignalSpy asked(&next, &SingleInstance::showWindowRequested);
        QProcess copy;
        StartCopy(QStringLiteral("tulgo.exe"), false, &copy);
        QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(copy.state(), QProcess::NotRunning, 20000);
        QCOMPARE(copy.exitCode(), kExitLater);
    }

    // A shell script writes $1 into a .tmp file and renames it when done, so the file's existence
    // means its content is complete. It also records its session id and pid. The tricky string
    // holds spaces, quotes, pipes and command substitutions; none may be run by a shell.
    void detachedProgramGetsItsArgumentsAsTheyAre()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out"));
        const QString tricky = QStringLiteral("a b; $(touch %1/pwned) `id` 'q' \"d\" | & > x").arg(dir.path());
        QVERIFY(StartProgramDetached(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("printf %s \"$1\" > \"$2.tmp\"; cut -d' ' -f6 /proc/$$/stat > \"$2.sid\"; echo $$ > \"$2.pid\"; mv \"$2.tmp\" \"$2\""),
             QStringLiteral("sh"), tricky, out}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QCOMPARE(QString::fromLocal8Bit(ReadAll(out)), tricky);
        // The marker file would exist only if the argument had been parsed as shell text.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
        // It leads a session of its own, and once it ends no zombie is left.
        QCOMPARE(ReadAll(out + QStringLiteral(".sid")), ReadAll(out + QStringLiteral(".pid")));
        // An empty child list means the detached start left no zombie of this process behind.
        QTRY_VERIFY_WITH_TIMEOUT(Children().isEmpty(), 10000);
        // The call reports false when the program cannot be started.
        QVERIFY(!StartProgramDetached(dir.filePath(QStringLiteral("no-such-program"))));
    }

    void browserGetsTheAddressAsOneArgument()
    {
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("record"));
        // The fake xdg-open writes its argument count and then each argument on its own line,
        // renaming the file when done.
        WriteScript(bin.filePath(QStringLiteral("xdg-open")),
                    "printf '%s\\n' \"$#\" \"$@\" > \"" + QFile::encodeName(record) + ".tmp\"; mv \"" +
                    QFile::encodeName(record) + ".tmp\" \"" + QFile::encodeName(record) + "\"\n");
        const QByteArray savedPath = qgetenv("PATH");
        // The script folder comes first, so it hides any real xdg-open; /usr/bin and /bin stay so
        // sh, printf and mv can be found.
        qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
        const QString url = QStringLiteral("https://x.example/a b?c=1&d=$(touch %1/pwned);'q'").arg(bin.path());
        OpenInBrowser(url);
        qputenv("PATH", savedPath);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        // "1" proves the whole URL, spaces and quotes included, arrived as a single argument.
        QCOMPARE(QString::fromLocal8Bit(ReadAll(record)), QStringLiteral("1\n") + url + QLatin1Char('\n'));
        QVERIFY(!QFile::exists(bin.filePath(QStringLiteral("pwned"))));
    }

    void networkSettingsToolIsTheFirstFound_data()
    {
        // Fake tools are installed; the test expects the launched command line, program name
        // first.
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        // With both installed, nm-connection-editor is chosen, and it is started with no
        // arguments.
        QTest::newRow("both") << QStringList{QStringLiteral("gnome-control-center"), QStringLiteral("nm-connection-editor")}
                              << QStringLiteral("nm-connection-editor");
        QTest::newRow("gnome only") << QStringList{QStringLiteral("gnome-control-center")}
                                    << QStringLiteral("gnome-control-center network");
    }
    void networkSettingsToolIsTheFirstFound()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        QTemporaryDir bin;
        const QByteArray record = QFile::encodeName(bin.filePath(QStringLiteral("record")));
        for (const QString& tool : installed)
            WriteScript(bin.filePath(tool), "echo \"${0##*/} $*\" > \"" + record + ".tmp\"; /bin/mv \"" + record + ".tmp\" \"" + record + "\"\n");
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        OpenNetworkSettingsTool();
        qputenv("PATH", savedPath);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QFile::decodeName(record)), 10000);
        // Trimming drops the trailing space that echo leaves when there are no arguments.
        QCOMPARE(QString::fromLocal8Bit(ReadAll(QFile::decodeName(record))).trimmed(), expected);
    }

    void foldersFollowTheXdgRules()
    {
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        // A relative XDG_CACHE_HOME is ignored, and the default .cache under the home path is
        // used.
        qputenv("XDG_CACHE_HOME", "relative/ignored");
        QCOMPARE(UserTempFolder(), m_home.path() + QStringLiteral("/.cache/tulgo/"));
        qputenv("XDG_CACHE_HOME", savedCache);
        // With the earlier value restored, the folder is cache/tulgo under the home path, which
        // shows where that value pointed. Both folders end with a slash.
        QCOMPARE(UserTempFolder(), m_home.path() + QStringLiteral("/cache/tulgo/"));
        QCOMPARE(UserDataFolder(), m_home.path() + QStringLiteral("/data/tulgo/"));
    }
};

int main(int argc, char** argv)
{
    const QByteArray copyName = qgetenv("TULGO_TEST_COPY");
    // Set only in children started by StartCopy. There the binary acts as the copy and never runs
    // the tests.
    if (!copyName.isEmpty()) {
        QCoreApplication app(argc, argv);
        return RunAsCopy(QString::fromLocal8Bit(copyName), qgetenv("TULGO_TEST_CRASH") == "1");
    }
    QCoreApplication app(argc, argv);
    TestPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_platform.moc"
