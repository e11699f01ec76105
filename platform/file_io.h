#pragma once

#include <QByteArray>

namespace tulgo {

// Writes all of `bytes` to the open file descriptor, going on after
// interrupted or partial writes. False when a write fails.
bool WriteAllToFd(int fd, const QByteArray& bytes);

}  // namespace tulgo
