#include "platform/shell.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tulgo {

namespace {

// Starts `program` (looked up in PATH when it has no '/') with `arguments`,
// each handed over as one argument as it stands: no shell ever sees them.
// The child runs in a session of its own with its input from /dev/null; a
// thread of ours collects its exit status so it never lingers as a zombie,
// and nobody waits for it.
bool Spawn(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return false;
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    storage.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : storage)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;  // what this process may ignore, the child must not
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

void OpenInBrowser(const QString& url)
{
    Spawn(QStringLiteral("xdg-open"), {url});
}

bool StartProgramDetached(const QString& program, const QStringList& arguments)
{
    return Spawn(program, arguments);
}

void OpenNetworkSettingsTool()
{
    // The desktops' own tools for network connections, most specific first.
    struct Tool {
        const char* program;
        const char* argument;
    };
    static constexpr Tool kTools[] = {
        {"nm-connection-editor", nullptr},
        {"gnome-control-center", "network"},
        {"kcmshell6", "kcm_networkmanagement"},
        {"kcmshell5", "kcm_networkmanagement"},
        {"systemsettings", "kcm_networkmanagement"},
        {"connman-gtk", nullptr},
        {"cmst", nullptr},
    };
    for (const Tool& tool : kTools) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool.program));
        if (path.isEmpty())
            continue;
        QStringList arguments;
        if (tool.argument)
            arguments << QString::fromLatin1(tool.argument);
        Spawn(path, arguments);
        return;
    }
}

}  // namespace tulgo
