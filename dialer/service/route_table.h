#pragma once

#include <cstdint>
#include <vector>

namespace tulgo::dialer {

// An IPv4 unicast route of the main table, addresses in network byte order.
struct Ipv4Route {
    std::uint32_t destination = 0;
    std::uint8_t prefixLength = 0;
    std::uint32_t gateway = 0;  // 0: on-link
    int outInterface = 0;
    std::uint32_t metric = 0;
    std::uint8_t protocol = 3;  // RTPROT_BOOT
    std::uint8_t scope = 0;     // RT_SCOPE_UNIVERSE

    bool isDefault() const { return prefixLength == 0; }
    // Same route in the kernel's sense (protocol and scope aside).
    bool sameAs(const Ipv4Route& other) const
    {
        return destination == other.destination && prefixLength == other.prefixLength &&
               gateway == other.gateway && outInterface == other.outInterface &&
               metric == other.metric;
    }
};

// Routing-table access over rtnetlink. Failures give an empty list / false.
std::vector<Ipv4Route> ReadMainRoutes();
bool AddRoute(const Ipv4Route& route);     // fails when the route exists
bool DeleteRoute(const Ipv4Route& route);

}  // namespace tulgo::dialer
