#pragma once

// The wire format between the client and the dial service, and the dialler
// error numbers both sides report. Header-only and free of Qt so that the
// root service, the client in the desktop program and the tests share it.
//
// Transport: a Unix SOCK_SEQPACKET socket. Every request is one message and
// gets exactly one answer message; a connection may carry several requests
// one after the other. The service learns the caller's uid from SO_PEERCRED.
//
// A request is a list of fields separated by one NUL byte (no field may hold
// a NUL); the first field is the verb:
//
//   dial NUL entry NUL number NUL user NUL password
//       with one file descriptor attached (SCM_RIGHTS): the phonebook file,
//       opened read-only by the caller. The caller opens the file, so the
//       service never opens a path the caller names.
//       answer: "CODE HANDLE"   e.g. "0 8589934593" or "691 0"
//   hangup NUL handle            (decimal)      answer: "CODE"
//   hangup-entry NUL entry                      answer: "CODE"
//   state                                       answer: "0" followed by one
//       line per connection the caller may see:  "\nHANDLE ENTRY STATE UID"
//       where STATE is "dialling", "up" or "hanging-up".
//
// CODE is a dialler error number (0 = success). A request that is malformed
// gets "87". Messages longer than MaxMessageBytes are refused with "87".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tulgo::dialer {

inline constexpr std::size_t MaxMessageBytes = 4096;

inline constexpr std::string_view VerbDial = "dial";
inline constexpr std::string_view VerbHangUp = "hangup";
inline constexpr std::string_view VerbHangUpEntry = "hangup-entry";
inline constexpr std::string_view VerbState = "state";

// Capacities of the dial parameters, in characters, terminator included: a
// value of this many characters or more does not fit and is refused whole.
inline constexpr std::size_t EntryNameCapacity = 257;
inline constexpr std::size_t NumberCapacity = 129;
inline constexpr std::size_t UserNameCapacity = 257;
inline constexpr std::size_t PasswordCapacity = 257;
// pppd keeps the user name and the secret in 256-byte buffers (with the
// terminator) and silently cuts longer ones; the service refuses them instead.
inline constexpr std::size_t PppdNameMaxBytes = 255;
inline constexpr std::size_t PppdSecretMaxBytes = 255;

// Dialler error numbers, as support desks know them.
namespace Error {
inline constexpr int Success = 0;
inline constexpr int AccessDenied = 5;               // the connection belongs to another user
inline constexpr int InvalidHandle = 6;              // no such connection (or already gone)
inline constexpr int InvalidParameter = 87;          // malformed request, a value that does not fit
inline constexpr int PortAlreadyOpen = 602;          // the entry is already connected
inline constexpr int PortClosed = 619;               // PPP negotiation never finished (GRE blocked)
inline constexpr int CannotFindPhonebookEntry = 623; // phonebook or entry unreadable
inline constexpr int RemoteDisconnected = 628;       // the link ended before or right after it came up
inline constexpr int UserDisconnected = 631;         // hung up while dialling
inline constexpr int DeviceInUse = 633;              // device locked or not configured
inline constexpr int DeviceError = 651;              // pppd failed locally
inline constexpr int AuthenticationFailed = 691;
inline constexpr int ServiceNotRunning = 711;        // client side: the dial service cannot be reached
inline constexpr int NoPppControlProtocols = 720;    // no PPP support in the system
inline constexpr int AlreadyDialling = 756;          // the entry is being dialled right now
inline constexpr int VpnConnectionFailed = 800;
inline constexpr int ServerNotResponding = 809;      // the dial did not finish in time
inline constexpr int ServerNameNotResolved = 868;    // the number is not a host name or IP address
}  // namespace Error

// pppd's exit status (see pppd(8), EXIT STATUS) to the dialler error number.
// Keep in step with the table in README.md.
inline int DialErrorForPppdExit(int status)
{
    switch (status) {
    case 0: return Error::Success;                    // link up, pppd detached
    case 1: return Error::DeviceError;                // fatal error
    case 2: return Error::DeviceError;                // option error
    case 3: return Error::DeviceError;                // not root
    case 4: return Error::NoPppControlProtocols;      // no kernel PPP support
    case 5: return Error::UserDisconnected;           // SIGTERM/SIGINT/SIGHUP: hung up
    case 6: return Error::DeviceInUse;                // could not lock the device
    case 7: return Error::DeviceInUse;                // could not open the device
    case 8: return Error::VpnConnectionFailed;        // connect script failed
    case 9: return Error::VpnConnectionFailed;        // the pty command (pptp) could not run
    case 10: return Error::PortClosed;                // PPP negotiation failed
    case 11: return Error::VpnConnectionFailed;       // the peer did not authenticate itself
    case 12: return Error::RemoteDisconnected;        // idle time-out
    case 13: return Error::RemoteDisconnected;        // connect time limit
    case 14: return Error::DeviceError;               // callback
    case 15: return Error::ServerNotResponding;       // peer stopped answering echo requests
    case 16: return Error::VpnConnectionFailed;       // pptp hung up: server unreachable or refused
    case 17: return Error::DeviceError;               // loopback detected
    case 18: return Error::DeviceError;               // init script failed
    case 19: return Error::AuthenticationFailed;      // we failed to authenticate
    default: return Error::VpnConnectionFailed;
    }
}

inline std::string JoinFields(const std::vector<std::string_view>& fields)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out.push_back('\0');
        out.append(fields[i]);
    }
    return out;
}

inline std::vector<std::string_view> SplitFields(std::string_view message)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find('\0', start);
        if (end == std::string_view::npos) {
            fields.push_back(message.substr(start));
            return fields;
        }
        fields.push_back(message.substr(start, end - start));
        start = end + 1;
    }
}

// Number of Unicode characters of a UTF-8 text (continuation bytes skipped).
inline std::size_t Utf8Characters(std::string_view text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace tulgo::dialer
