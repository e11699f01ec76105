/*
 * Writes a whole byte array to a descriptor, looping over partial writes and retrying on EINTR.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <unistd.h>

namespace tulgo {

bool WriteAllToFd(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

}  // namespace tulgo
