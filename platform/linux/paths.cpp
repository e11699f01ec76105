#include "platform/paths.h"
#include "platform/linux/private_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulgo {

namespace {

QString HomeFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return QFile::decodeName(pw->pw_dir);
    return {};
}

// An XDG base folder from its variable, or the default under the home folder.
// Relative values are invalid by the XDG rules and are ignored.
QString XdgBase(const char* variable, const QString& defaultUnderHome)
{
    const QString value = QFile::decodeName(qgetenv(variable));
    if (value.startsWith(QLatin1Char('/')))
        return value;
    const QString home = HomeFolder();
    if (home.isEmpty())
        return {};
    return home + QLatin1Char('/') + defaultUnderHome;
}

QString PrivateSubfolder(const QString& base)
{
    if (base.isEmpty())
        return {};
    const QString folder = base + QStringLiteral("/tulgo");
    return EnsurePrivateFolder(folder) ? folder + QLatin1Char('/') : QString();
}

}  // namespace

bool EnsurePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const int slash = path.lastIndexOf('/');
    if (slash > 0) {
        // Parents are made like any XDG folder; only our own folder must be private.
        QDir().mkpath(QFile::decodeName(path.left(slash)));
    }
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // O_NOFOLLOW: a link planted in place of the folder is refused, not followed.
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

QString ProgramFilePath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    return QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
}

QString ProgramFolder()
{
    const QString file = ProgramFilePath();
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : file.left(slash);
}

QString UserTempFolder()
{
    return PrivateSubfolder(XdgBase("XDG_CACHE_HOME", QStringLiteral(".cache")));
}

QString UserDataFolder()
{
    return PrivateSubfolder(XdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")));
}

}  // namespace tulgo
