#pragma once

#include <QString>
#include <QStringList>

namespace tulgo {

// Opens a web address in the user's browser; the result is not reported.
void OpenInBrowser(const QString& url);
// Starts a program detached from this process (not waited for).
bool StartProgramDetached(const QString& program, const QStringList& arguments = {});
// Opens the first network connection settings tool the desktop has; nothing
// when there is none.
void OpenNetworkSettingsTool();

}  // namespace tulgo
