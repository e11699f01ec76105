/*
 * Checks the inputs of a dial and turns a phonebook entry into pppd arguments. The entry-name,
 * server-address and credential checks are pure tests on text, built from ASCII-only helpers for
 * host names, UTF-8 and case. ReadPhonebookEntry scans a phonebook file's text for one section and
 * fills a PhonebookEntry from a few known keys. PppdArguments maps that entry's fields to pppd
 * options, and expects the name and server to have passed the checks first. No state is kept
 * between calls.
 */
#include "dialer/service/dial_checks.h"

#include <arpa/inet.h>

#include <cstdint>
#include <optional>

namespace tulgo::dialer {
namespace {

// ASCII only, unlike std::isalnum, whose answer depends on the locale.
bool IsAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHostName(std::string_view name)
{
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string_view label =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!IsAsciiAlnum(c) && c != '-')
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool IsIpAddress(std::string_view text)
{
    // Text this long cannot be an address, so it is rejected before copying. The copy gives
    // inet_pton the NUL-terminated string it needs. The buffer is large enough for either family.
    if (text.size() >= INET6_ADDRSTRLEN)
        return false;
    const std::string copy(text);
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, copy.c_str(), buffer) == 1 || inet_pton(AF_INET6, copy.c_str(), buffer) == 1;
}

// The lead byte gives the number of continuation bytes. Stray continuation bytes, lead bytes from
// F8 up, cut-off sequences, overlong forms, surrogates and values above U+10FFFF all fail. For
// example, C3 A9 decodes to 0xE9 and passes, while C0 80 decodes to 0, which is below 0x80, and
// fails.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte, at i + extra, must lie inside the text.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        const std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Folds only ASCII letters; every other byte must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// At most 9 digits, so the value stays at or below 999,999,999 and cannot overflow unsigned. Empty
// text, a sign, spaces or a tenth digit all give nullopt.
std::optional<unsigned> ParseNumber(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// Authentication bits of the entry's AuthRestrictions.
constexpr unsigned AuthPap = 8;
// 16 (SPAP) has no pppd counterpart and is never offered.
constexpr unsigned AuthMd5Chap = 32;
// Two bits; either one alone counts as allowing MS-CHAP in the test in PppdArguments.
constexpr unsigned AuthMsChap = 64 | 128;
constexpr unsigned AuthEap = 256;
constexpr unsigned AuthMsChapV2 = 512;
// With no restriction recorded, the challenge methods are allowed, never the
// clear-text PAP.
constexpr unsigned AuthDefault = AuthMd5Chap | AuthMsChap | AuthMsChapV2;

}  // namespace

// For example, "vpn_1" passes, while "-vpn" and any 16-character name fail.
bool IsEntryName(std::string_view name)
{
    if (name.empty() || name.size() > 15 || name.front() == '-')
        return false;
    for (char c : name)
        if (!IsAsciiAlnum(c) && c != '_' && c != '-')
            return false;
    return true;
}

bool IsServerAddress(std::string_view number)
{
    return IsHostName(number) || IsIpAddress(number);
}

bool IsCredentialText(std::string_view text)
{
    // Bytes below 0x20 and 0x7F are rejected; bytes from 0x80 up are left to the UTF-8 check.
    // Empty text passes.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return IsValidUtf8(text);
}

EntryReadResult ReadPhonebookEntry(std::string_view fileBytes, std::string_view name,
                                   PhonebookEntry& entry)
{
    if (fileBytes.find('\0') != std::string_view::npos)
        return EntryReadResult::Unreadable;  // not a text file
    // Reset first. On Unreadable the entry may still hold values read before the failure.
    entry = PhonebookEntry{};
    bool inSection = false;
    bool found = false;
    bool seenType = false;
    bool seenKeys[8] = {};
    std::size_t start = 0;
    // Using <= lets a last line with no newline be read. A file ending in '\n' yields one final
    // empty line, which is then skipped.
    while (start <= fileBytes.size()) {
        std::size_t end = fileBytes.find('\n', start);
        if (end == std::string_view::npos)
            end = fileBytes.size();
        std::string_view line = fileBytes.substr(start, end - start);
        start = end + 1;
        // Allows files with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') {
            if (inSection)
                break;  // the entry ends where the next one begins
            // The section name is compared ignoring ASCII case, so "[VPN]" matches "vpn". A header
            // with no closing ']' or with another name only starts a section that is skipped.
            if (line.back() == ']' && EqualsIgnoringCase(line.substr(1, line.size() - 2), name)) {
                inSection = true;
                found = true;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Keys and values are not trimmed, so "Type = 2" has the key "Type ", which matches
        // nothing and is ignored.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        // The first occurrence of a key counts; repeats are ignored.
        static constexpr std::string_view numericKeys[] = {
            "AuthRestrictions", "DataEncryption", "SwCompression", "IpHeaderCompression",
            "IpPrioritizeRemote", "IpNameAssign", "Type"};
        // Slot 7 of seenKeys is PhoneNumber; slots 0 to 6 follow numericKeys.
        if (key == "PhoneNumber") {
            if (!seenKeys[7]) {
                seenKeys[7] = true;
                entry.phoneNumber = std::string(value);
            }
            continue;
        }
        for (std::size_t k = 0; k < std::size(numericKeys); ++k) {
            if (key != numericKeys[k] || seenKeys[k])
                continue;
            seenKeys[k] = true;
            // Only a key's first value is parsed, so a malformed first value fails the whole read,
            // while a malformed repeat is never looked at.
            const std::optional<unsigned> number = ParseNumber(value);
            if (!number)
                return EntryReadResult::Unreadable;
            switch (k) {
            case 0: entry.authRestrictions = *number; break;
            case 1: entry.dataEncryption = *number; break;
            case 2: entry.softwareCompression = *number != 0; break;
            case 3: entry.headerCompression = *number != 0; break;
            case 4: entry.prioritizeRemote = *number != 0; break;
            case 5: entry.nameServersFromServer = *number != 0; break;
            case 6:
                seenType = true;
                if (*number != 2)  // only VPN entries can be dialled here
                    return EntryReadResult::Unreadable;
                break;
            }
        }
    }
    // A section with no Type line is rejected, as is a missing section.
    if (!found || !seenType)
        return EntryReadResult::Unreadable;
    return EntryReadResult::Found;
}

// Fixed words come first, then one refuse-* word for each method not allowed, then encryption,
// compression, route and name-server words. The password appears only as a descriptor number.
std::vector<std::string> PppdArguments(const PhonebookEntry& entry, std::string_view entryName,
                                       std::string_view server, std::string_view user,
                                       int passwordFd)
{
    std::vector<std::string> args;
    auto add = [&args](std::string_view word) { args.emplace_back(word); };
    // pppd runs the pty command through the shell; `server` has been checked
    // to be a bare host name or address.
    add("pty");
    // The whole pty command goes in as a single argument word.
    args.push_back("pptp " + std::string(server) + " --nolaunchpppd");
    add("ifname");
    add(entryName);
    add("linkname");
    add(entryName);
    add("updetach");
    add("noauth");  // the server does not authenticate to us (/etc/ppp/options may ask it)
    add("maxfail");
    add("1");
    add("noipdefault");
    add("user");
    add(user);
    add("plugin");
    add("passwordfd.so");
    add("passwordfd");
    args.push_back(std::to_string(passwordFd));

    // With 0 the default is 736 (32|64|128|512), so only refuse-pap and refuse-eap are added. With
    // 8 (PAP alone) come refuse-chap, refuse-mschap, refuse-mschap-v2 and refuse-eap. Bit 16 is
    // never tested, so 16 alone refuses all five.
    const unsigned auth = entry.authRestrictions == 0 ? AuthDefault : entry.authRestrictions;
    if (!(auth & AuthPap))
        add("refuse-pap");
    if (!(auth & AuthMd5Chap))
        add("refuse-chap");
    if (!(auth & AuthMsChap))
        add("refuse-mschap");
    if (!(auth & AuthMsChapV2))
        add("refuse-mschap-v2");
    if (!(auth & AuthEap))
        add("refuse-eap");

    // Any other value, such as 1 or 2, adds no MPPE word.
    switch (entry.dataEncryption) {
    case 0: add("nomppe"); break;
    case 8: add("require-mppe"); break;
    case 256:
    case 512: add("require-mppe-128"); break;
    default: break;  // optional: whatever the server offers
    }
    // One flag turns off both BSD and deflate compression.
    if (!entry.softwareCompression) {
        add("nobsdcomp");
        add("nodeflate");
    }
    if (!entry.headerCompression)
        add("novj");
    if (entry.prioritizeRemote) {
        // All traffic through the tunnel; pptp keeps a host route to the
        // server through the old gateway, and pppd puts the old default
        // route back when the link goes down.
        add("defaultroute");
        add("replacedefaultroute");
    } else {
        add("nodefaultroute");
    }
    if (entry.nameServersFromServer)
        add("usepeerdns");
    return args;
}

}  // namespace tulgo::dialer
