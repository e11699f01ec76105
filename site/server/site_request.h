#pragma once

#include <string>
#include <string_view>

namespace tulgo::site {

enum class RequestKind { Bad, Version, Login, Kick, Conn, Kill, Ping, Check };

struct SiteRequest {
    RequestKind kind = RequestKind::Bad;
    std::string userId;    // UTF-8
    std::string password;  // UTF-8; command requests only
};

// Reads a request from the raw request target ("/app/?m=...") exactly as the
// client built it. The client sends the scrambled text and the user ID
// without encoding, except a space as "%20" and a percent sign as "%25";
// nothing else is decoded, so '&', '=', '+' and '?' inside the text stay as
// they are. Anything that does not have the expected shape is Bad.
SiteRequest DecodeRequest(std::string_view target);

// Undoes the transport's encoding: "%20" -> ' ', "%25" -> '%'; every other
// byte, any other '%' included, is kept.
std::string DecodeWireText(std::string_view wire);

}  // namespace tulgo::site
