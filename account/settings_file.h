#pragma once

#include <QString>
#include <QStringList>

namespace tulgo {

// Marker texts of the remembered login settings.
inline const QString kSaveIdMarker = QStringLiteral("!!si!!=");
inline const QString kAutoLoginMarker = QStringLiteral("!!sa!!=");

// Full path of the settings file in the user's private temporary folder.
QString SettingsFilePath();

// Writes the settings file from the two check boxes. Returns false when
// something asked for could not be stored as asked (the file could not be
// written, or a text holds characters the one-byte file cannot keep).
//
// An entry whose ID holds a character above 255 or a line end is left out
// rather than stored altered; so is the auto-login entry when the password
// cannot be protected (it is never stored in the clear). The other entry is
// still written, and the call returns false.
bool WriteSettingsFile(bool saveId, bool autoLogin, const QString& userId, const QString& password);

// At most 10 entries, in file order; a missing or unreadable file gives none.
struct SettingsEntries {
    QStringList entries;
    int count() const { return static_cast<int>(entries.size()); }
};
SettingsEntries ReadSettingsEntries();

bool EntryHasMarker(const QString& entry, const QString& marker);
QString StripMarker(QString entry, const QString& marker);
// The "|" split of an auto-login entry's value: at most the first 10 parts.
QStringList SplitEntryValue(const QString& value);
// Turns a stored password field back into the password (protected hex, or
// the password itself).
QString RecoverStoredPassword(const QString& field);

// What each reader takes from the entries.
struct StartupSettings {
    bool autoLogin = false;
    QString userId;
    QString password;
};
StartupSettings ReadStartupSettings(const SettingsEntries& settings);

struct LoginWindowSettings {
    QString savedId;  // empty: leave the ID field as it is
    bool saveIdTicked = false;
    bool autoLoginTicked = false;
};
LoginWindowSettings ReadLoginWindowSettings(const SettingsEntries& settings);

struct OptionsWindowSettings {
    bool saveIdTicked = false;
    bool autoLoginTicked = false;
};
OptionsWindowSettings ReadOptionsWindowSettings(const SettingsEntries& settings);

}  // namespace tulgo
