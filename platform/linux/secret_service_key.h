#pragma once

// No Qt here: the GLib headers behind libsecret clash with Qt's keyword macros,
// so the Secret Service is reached from a file of its own.

#include <array>
#include <cstdint>
#include <vector>

namespace tulgo::secret_service {

using Key = std::array<std::uint8_t, 32>;

// The per-user data-protection keys kept in the Secret Service (normally one;
// two copies racing to create it may leave two). Empty when no Secret Service
// answers within the time limit, the keyring is locked, or none is stored yet
// and `createWhenMissing` is false. Never prompts the user.
std::vector<Key> LookUpKeys(bool createWhenMissing);

}  // namespace tulgo::secret_service
