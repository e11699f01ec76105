#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tulgo::dialer {

// An entry name the service can dial: it becomes the interface name and the
// link name (and with it the pid file name), so only letters, digits, '_' and
// '-', 1 to 15 characters, not starting with '-'.
bool IsEntryName(std::string_view name);

// A server address: a host name (letters, digits, '-', dots between labels of
// 1 to 63 characters, no label starting or ending with '-', 253 at most) or an
// IPv4 or IPv6 address. Nothing else: no spaces, quotes, option words or
// shell characters ever reach pppd's pty command.
bool IsServerAddress(std::string_view number);

// A user name or password pppd can carry: no control characters, valid UTF-8.
bool IsCredentialText(std::string_view text);

// The settings of a phonebook entry that the service uses. Everything else
// in the file is ignored.
struct PhonebookEntry {
    std::string phoneNumber;       // used when the dial brings no number
    unsigned authRestrictions = 0; // allowed authentication methods (bits)
    unsigned dataEncryption = 0;   // 0 none, 8 require, 256/512 require maximum
    bool softwareCompression = false;
    bool headerCompression = false;
    bool prioritizeRemote = false; // default route through the tunnel
    bool nameServersFromServer = false;
};

enum class EntryReadResult { Found, Unreadable };

// Reads entry `name` from the bytes of a phonebook file. A file of another
// format, a missing section, or a known key with a malformed value gives
// Unreadable.
EntryReadResult ReadPhonebookEntry(std::string_view fileBytes, std::string_view name,
                                   PhonebookEntry& entry);

// The pppd argument words (without the program name) for one dial. `server`
// and `entryName` must have passed the checks above; the password travels on
// `passwordFd`, never here.
std::vector<std::string> PppdArguments(const PhonebookEntry& entry, std::string_view entryName,
                                       std::string_view server, std::string_view user,
                                       int passwordFd);

}  // namespace tulgo::dialer
