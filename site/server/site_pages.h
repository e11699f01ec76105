#pragma once

#include <string_view>

namespace tulgo::site {

// The two pages the client opens in the browser (UTF-8 HTML).
std::string_view RegisterPage();
std::string_view PasswordLostPage();

}  // namespace tulgo::site
