/*
 * Reports a connection when any adapter from ReadAdapterList is up and holds a default route, and
 * false when the list cannot be read.
 */
#include "platform/internet.h"
#include "platform/adapters.h"

#include <algorithm>

namespace tulgo {

bool IsInternetConnected()
{
    std::vector<AdapterRecord> adapters;
    if (!ReadAdapterList(adapters))
        return false;
    return std::any_of(adapters.cbegin(), adapters.cend(),
                       [](const AdapterRecord& a) { return a.up && a.defaultRoute; });
}

}  // namespace tulgo
