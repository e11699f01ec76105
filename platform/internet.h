#pragma once

namespace tulgo {

// True when an up, non-loopback adapter carries a default route.
bool IsInternetConnected();

}  // namespace tulgo
