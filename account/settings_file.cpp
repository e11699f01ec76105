/*
 * Keeps the remembered login settings in one scrambled file in the user's temporary folder.
 * WriteSettingsFile builds up to two entries, the save-ID entry first and then the auto-login
 * entry, each closed by the end marker; it scrambles the text and replaces the file whole.
 * ReadSettingsEntries turns the file back into a list. The three readers then pick what they need
 * by entry count and position, and they rely on that write order: with both boxes ticked, the
 * auto-login entry is the second. An auto-login password is stored only in its protected,
 * hex-encoded form.
 */
#include "account/settings_file.h"

#include "app/program_constants.h"
#include "platform/data_protection.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "service/scrambler.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulgo {

namespace {

// Closes each entry; ReadSettingsEntries splits the text on it.
const QString kEndMarker = QStringLiteral("A-A");
// A piece equal to this is skipped when reading and does not count toward the entry limit.
const QString kSkipEntry = QStringLiteral("!!sw!!");
constexpr int kMaxEntries = 10;
constexpr int kMaxParts = 10;
// The file holds two short entries; anything far larger is not ours.
constexpr qsizetype kMaxFileSize = 64 * 1024;

// True when the one-byte file keeps `text` exactly: no code above 255, and
// no line end, which a reader drops when it joins the lines.
bool StorableAsIs(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 255 || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
    }
    return true;
}

// Replaces the file whole: written under a temporary name in the same private
// folder (mode 0600), then renamed over the old file. A link planted in place
// of the file is replaced, never followed.
bool ReplaceFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // 0600, O_EXCL
    if (fd < 0)
        return false;
    // The data is synced before the rename, so the file at the path never holds a partial write.
    // On any failure the temporary file is removed and the old file stays.
    const bool written = WriteAllToFd(fd, bytes) && fsync(fd) == 0;
    close(fd);
    if (written && rename(temp.constData(), target.constData()) == 0)
        return true;
    unlink(temp.constData());
    return false;
}

QByteArray ReadFileBytes(const QString& path)
{
    // O_NOFOLLOW makes a symbolic link at the path fail to open, which gives no bytes.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat st {};
    // Only a regular file owned by this user and no larger than 64 KiB is read. Anything else
    // gives an empty array, which reads as no entries.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()
        && st.st_size <= kMaxFileSize) {
        bytes.resize(static_cast<qsizetype>(st.st_size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // Keeps only the bytes actually read if a read failed or the file ended early.
        bytes.truncate(got);
    }
    close(fd);
    return bytes;
}

QString ToLowerHex(const QByteArray& bytes)
{
    // toHex gives lower-case digits, two per byte.
    return QString::fromLatin1(bytes.toHex());
}

// The ID of an entry with this marker: the stripped value, and for the
// auto-login entry its part 0.
QString EntryId(const QString& entry, const QString& marker)
{
    // For example, "!!sa!!=bob|3f00" with the auto-login marker strips to "bob|3f00" and gives
    // "bob".
    const QString value = StripMarker(entry, marker);
    if (marker == kAutoLoginMarker)
        return SplitEntryValue(value).value(0);
    return value;
}

}  // namespace

QString SettingsFilePath()
{
    const QString folder = UserTempFolder();
    // With no temporary folder the path is empty; the writer then returns false and the reader
    // finds no entries.
    if (folder.isEmpty())
        return {};
    return folder + Constants().SettingsFileName;
}

bool WriteSettingsFile(bool saveId, bool autoLogin, const QString& userId, const QString& password)
{
    bool allStored = true;
    QString plain;
    if (saveId) {
        if (StorableAsIs(userId))
            plain += kSaveIdMarker + userId + kEndMarker;
        else
            allStored = false;
    }
    if (autoLogin) {
        // The password is kept only protected, never in the clear; the
        // protected form is plain hex, so any password can be kept.
        const std::optional<QByteArray> sealed =
            StorableAsIs(userId) ? ProtectForCurrentUser(password.toUtf8()) : std::nullopt;
        if (sealed)
            plain += kAutoLoginMarker + userId + QLatin1Char('|') + ToLowerHex(*sealed) + kEndMarker;
        else
            allStored = false;
    }

    // Reached even with neither box ticked, so unticking both boxes still rewrites the file with
    // no entries in it.
    const QString path = SettingsFilePath();
    if (path.isEmpty())
        return false;
    // The file is written even when an entry was left out; the false result still reports that.
    return ReplaceFile(path, ScrambleText(plain).toLatin1()) && allStored;
}

SettingsEntries ReadSettingsEntries()
{
    SettingsEntries result;
    const QString path = SettingsFilePath();
    if (path.isEmpty())
        return result;
    QString raw = QString::fromLatin1(ReadFileBytes(path));
    // The lines of the file are joined without their line ends.
    raw.remove(QStringLiteral("\r\n"));
    raw.remove(QLatin1Char('\n'));
    const QString plain = ReadScrambledText(raw);

    // Empty pieces are dropped, so two end markers in a row give no empty entry.
    for (const QString& piece : plain.split(kEndMarker, Qt::SkipEmptyParts)) {
        if (piece == kSkipEntry)
            continue;
        // The limit is checked before appending, so the eleventh kept piece and everything after
        // it are ignored.
        if (result.entries.size() == kMaxEntries)
            break;
        result.entries.append(piece);
    }
    return result;
}

bool EntryHasMarker(const QString& entry, const QString& marker)
{
    // Matches the marker anywhere in the entry, not only at its start.
    return entry.contains(marker);
}

QString StripMarker(QString entry, const QString& marker)
{
    // Removes every occurrence of the marker, wherever it stands.
    return entry.remove(marker);
}

QStringList SplitEntryValue(const QString& value)
{
    QStringList parts = value.split(QLatin1Char('|'));
    // Eleven "|"-separated parts keep the first ten; text without any "|" gives one part.
    if (parts.size() > kMaxParts)
        parts.resize(kMaxParts);
    return parts;
}

QString RecoverStoredPassword(const QString& field)
{
    // "abc" has an odd length and comes back unchanged. "616263" is hex, so unprotection is tried,
    // and the field itself comes back if that fails.
    bool isHex = !field.isEmpty() && field.size() % 2 == 0;
    for (qsizetype i = 0; isHex && i < field.size(); ++i) {
        const char16_t c = field.at(i).unicode();
        isHex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    }
    if (isHex) {
        if (const auto plain = UnprotectForCurrentUser(QByteArray::fromHex(field.toLatin1())))
            return QString::fromUtf8(*plain);
    }
    return field;  // the password itself
}

StartupSettings ReadStartupSettings(const SettingsEntries& settings)
{
    StartupSettings result;
    const int count = settings.count();
    // Only one or two entries count, and only the last one is read; when both entries were
    // written, that is the auto-login entry.
    if (count != 1 && count != 2)
        return result;
    const QString& entry = settings.entries.at(count - 1);
    if (!EntryHasMarker(entry, kAutoLoginMarker))
        return result;
    const QStringList parts = SplitEntryValue(StripMarker(entry, kAutoLoginMarker));
    result.autoLogin = true;
    result.userId = parts.value(0);
    // An entry without "|" has no part 1, so the password comes back empty.
    result.password = RecoverStoredPassword(parts.value(1));
    return result;
}

LoginWindowSettings ReadLoginWindowSettings(const SettingsEntries& settings)
{
    LoginWindowSettings result;
    // With two entries only the second is read, and both boxes are ticked from it.
    if (settings.count() == 2) {
        const QString& entry = settings.entries.at(1);
        if (EntryHasMarker(entry, kAutoLoginMarker)) {
            result.savedId = EntryId(entry, kAutoLoginMarker);
            result.saveIdTicked = true;
            result.autoLoginTicked = true;
        }
    } else if (settings.count() == 1) {
        const QString& entry = settings.entries.at(0);
        if (EntryHasMarker(entry, kSaveIdMarker)) {
            result.savedId = EntryId(entry, kSaveIdMarker);
            result.saveIdTicked = true;
        }
        // A single auto-login entry ticks only the auto-login box and supplies the ID.
        if (EntryHasMarker(entry, kAutoLoginMarker)) {
            result.savedId = EntryId(entry, kAutoLoginMarker);
            result.autoLoginTicked = true;
        }
    }
    return result;
}

OptionsWindowSettings ReadOptionsWindowSettings(const SettingsEntries& settings)
{
    OptionsWindowSettings result;
    // Two entries mean both boxes ticked; their markers are not checked.
    if (settings.count() == 2) {
        result.saveIdTicked = true;
        result.autoLoginTicked = true;
    } else if (settings.count() == 1) {
        if (EntryHasMarker(settings.entries.at(0), kAutoLoginMarker))
            result.autoLoginTicked = true;
        else
            result.saveIdTicked = true;
    }
    return result;
}

}  // namespace tulgo
