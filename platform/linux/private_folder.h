#pragma once

#include <QString>

namespace tulgo {

// Creates `folder` mode 0700 when missing. True only when it is a real folder
// (not a link) owned by this user and closed to everyone else afterwards.
bool EnsurePrivateFolder(const QString& folder);

}  // namespace tulgo
