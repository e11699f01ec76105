/*
 * Parses the raw target of an answer-path request into a SiteRequest holding a kind, an ID and a
 * password. DecodeRequest splits off the query at the first '?' and recognises four modes:
 * version, login, ping and check. A login's r value is passed through DecodeWireText and
 * ReadScrambledText, then matched against a fixed template by ReadCommand. Ping and check take the
 * ID from the rest of the query, and anything that does not match gives a default-constructed
 * SiteRequest.
 */
#include "site/server/site_request.h"

#include "service/scrambler.h"

#include <QString>

namespace tulgo::site {
namespace {

constexpr std::string_view kCommandPrefix = "apib{}";
constexpr std::string_view kIdMarker = "/&?uidvlmp";
constexpr std::string_view kPasswordMarker = "/&?pwdq#^";

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

RequestKind CommandKind(std::string_view word)
{
    if (word == "login")
        return RequestKind::Login;
    if (word == "kick")
        return RequestKind::Kick;
    if (word == "conn")
        return RequestKind::Conn;
    if (word == "kill")
        return RequestKind::Kill;
    return RequestKind::Bad;
}

// "apib{}" + word + "/&?uidvlmp" + ID + "/&?pwdq#^" + password. IDs never
// hold '#', so the first password marker is the one the template put there.
SiteRequest ReadCommand(std::string_view scrambledWire)
{
    const std::string wire = DecodeWireText(scrambledWire);
    const QString plainText = ReadScrambledText(QString::fromUtf8(wire.data(), static_cast<qsizetype>(wire.size())));
    const QByteArray bytes = plainText.toUtf8();
    std::string_view plain(bytes.constData(), static_cast<size_t>(bytes.size()));

    if (!StartsWith(plain, kCommandPrefix))
        return {};
    plain.remove_prefix(kCommandPrefix.size());
    const size_t idAt = plain.find(kIdMarker);
    if (idAt == std::string_view::npos)
        return {};
    // The command word is everything between the prefix and the first ID marker, and only four
    // words are accepted.
    const RequestKind kind = CommandKind(plain.substr(0, idAt));
    if (kind == RequestKind::Bad)
        return {};
    plain.remove_prefix(idAt + kIdMarker.size());
    const size_t passwordAt = plain.find(kPasswordMarker);
    if (passwordAt == std::string_view::npos)
        return {};
    return SiteRequest{kind, std::string(plain.substr(0, passwordAt)),
                       std::string(plain.substr(passwordAt + kPasswordMarker.size()))};
}

}  // namespace

std::string DecodeWireText(std::string_view wire)
{
    std::string out;
    out.reserve(wire.size());
    for (size_t i = 0; i < wire.size(); ++i) {
        // Only %20 and %25 are undone: "a%20b%2541" becomes "a b%41". Other escapes stay as they
        // are, and a '%' without two following characters is copied.
        if (wire[i] == '%' && i + 2 < wire.size() && wire[i + 1] == '2' && (wire[i + 2] == '0' || wire[i + 2] == '5')) {
            out.push_back(wire[i + 2] == '0' ? ' ' : '%');
            i += 2;
            continue;
        }
        out.push_back(wire[i]);
    }
    return out;
}

SiteRequest DecodeRequest(std::string_view target)
{
    // The first '?' ends the path, and later ones stay in the query, which the raw target may
    // hold.
    const size_t question = target.find('?');
    if (question == std::string_view::npos)
        return {};
    const std::string_view path = target.substr(0, question);
    if (path != "/app/" && path != "/app")
        return {};
    const std::string_view query = target.substr(question + 1);

    if (query == "m=version" || StartsWith(query, "m=version&"))
        return SiteRequest{RequestKind::Version, {}, {}};
    if (StartsWith(query, "m=login&")) {
        // Everything after the first "&r=" is the command, later '&' included: "m=login&v=1&r=XYZ"
        // passes "XYZ".
        const size_t r = query.find("&r=");
        if (r == std::string_view::npos)
            return {};
        return ReadCommand(query.substr(r + 3));
    }
    for (const auto& [mode, kind] : {std::pair{std::string_view("m=ping&uid="), RequestKind::Ping},
                                     std::pair{std::string_view("m=check&uid="), RequestKind::Check}}) {
        if (StartsWith(query, mode)) {
            std::string id = DecodeWireText(query.substr(mode.size()));
            // "m=ping&uid=bob%20k" gives a Ping for "bob k". An empty ID is refused.
            if (id.empty())
                return {};
            return SiteRequest{kind, std::move(id), {}};
        }
    }
    return {};
}

}  // namespace tulgo::site
