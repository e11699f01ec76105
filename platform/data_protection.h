#pragma once

#include <QByteArray>

#include <optional>

namespace tulgo {

// Protects bytes for the current user: AES-256-GCM under a per-user key kept
// in the Secret Service, or in a 0600 key file in the user's data folder where
// no Secret Service answers. Nothing prompts the user.
std::optional<QByteArray> ProtectForCurrentUser(const QByteArray& plain);
// The reverse; nothing when the bytes were not protected for this user or
// were altered.
std::optional<QByteArray> UnprotectForCurrentUser(const QByteArray& protectedBytes);

}  // namespace tulgo
