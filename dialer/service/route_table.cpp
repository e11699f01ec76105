/*
 * Reads and changes the kernel's IPv4 main routing table over rtnetlink, with each call opening
 * its own short-lived NETLINK_ROUTE socket. ReadMainRoutes sends one dump request and keeps the
 * unicast IPv4 routes whose table is the main one. AddRoute and DeleteRoute both go through
 * ChangeRoute, which builds a single RTM_NEWROUTE or RTM_DELROUTE request and reads the kernel's
 * acknowledgment. Requests are laid out in the fixed RouteRequest block, and AddAttribute appends
 * optional attributes and grows nlmsg_len as it goes. A socket, send or receive failure turns into
 * an empty list or false.
 */
#include "dialer/service/route_table.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tulgo::dialer {
namespace {

// Owns one netlink descriptor and closes it once, which is why copying is deleted. A failed
// socket() leaves m_fd at -1, and every caller tests fd() before use.
class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Header, route message and attribute space sit in one contiguous block so that a single send()
// carries the request. Each attribute ChangeRoute adds has a 4-byte payload and takes
// RTA_LENGTH(4) = 8 bytes, so all four together use 32 of the 128 bytes.
struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    char attributes[128];
};

// Places the attribute at the current message length rounded up to 4 and then moves nlmsg_len past
// it. For example, a fresh request has nlmsg_len NLMSG_LENGTH(12) = 28; adding RTA_DST with 4
// bytes writes rta_len 8 at offset 28 and leaves nlmsg_len at 36.
void AddAttribute(RouteRequest& request, unsigned short type, const void* data, unsigned short length)
{
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(RTA_DATA(attribute), data, length);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// Sends one change and reads one reply. Because NLM_F_ACK is set, the kernel answers with an
// NLMSG_ERROR message whose error field is 0 on success or a negative errno, so only 0 gives true.
bool ChangeRoute(const Ipv4Route& route, unsigned short type, unsigned short flags)
{
    NetlinkSocket socket;
    if (socket.fd() < 0)
        return false;
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | NLM_F_ACK | flags);
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = route.prefixLength;
    request.route.rtm_table = RT_TABLE_MAIN;
    request.route.rtm_protocol = route.protocol;
    request.route.rtm_scope = route.scope;
    request.route.rtm_type = RTN_UNICAST;
    // Zero fields are left out of the request: prefix length 0 is the default route, so it gets no
    // RTA_DST; gateway 0 means on-link; and interface 0 or metric 0 leaves the choice to the
    // kernel.
    if (route.prefixLength > 0)
        AddAttribute(request, RTA_DST, &route.destination, sizeof(route.destination));
    if (route.gateway != 0)
        AddAttribute(request, RTA_GATEWAY, &route.gateway, sizeof(route.gateway));
    if (route.outInterface != 0)
        AddAttribute(request, RTA_OIF, &route.outInterface, sizeof(route.outInterface));
    if (route.metric != 0)
        AddAttribute(request, RTA_PRIORITY, &route.metric, sizeof(route.metric));
    // Only nlmsg_len bytes are sent, so the unused tail of the attribute area never reaches the
    // kernel.
    if (send(socket.fd(), &request, request.header.nlmsg_len, 0) < 0)
        return false;
    char answer[1024];
    const ssize_t n = recv(socket.fd(), answer, sizeof answer, 0);
    // A reply too short to hold a header plus nlmsgerr cannot carry the acknowledgment, so it
    // counts as failure.
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))))
        return false;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (header->nlmsg_type != NLMSG_ERROR)
        return false;
    return static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
}

}  // namespace

// A dump can span several recv calls, and each buffer can hold several messages. Collection stops
// at NLMSG_DONE, at NLMSG_ERROR, or when recv returns 0 or an error, and the routes gathered so
// far are returned in each case.
std::vector<Ipv4Route> ReadMainRoutes()
{
    std::vector<Ipv4Route> routes;
    NetlinkSocket socket;
    if (socket.fd() < 0)
        return routes;
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    if (send(socket.fd(), &request, request.header.nlmsg_len, 0) < 0)
        return routes;
    // Aligned so that casting the buffer start to nlmsghdr is valid.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t n = recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n <= 0)
            return routes;
        // NLMSG_OK and NLMSG_NEXT count this length down as they walk the buffer, so they need a
        // signed int copy.
        int length = static_cast<int>(n);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
                return routes;
            if (header->nlmsg_type != RTM_NEWROUTE)
                continue;
            const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
            // Local, broadcast and non-IPv4 entries are skipped, since Ipv4Route describes only
            // IPv4 unicast routes.
            if (message->rtm_family != AF_INET || message->rtm_type != RTN_UNICAST)
                continue;
            // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, carries the full
            // 32-bit table id and overrides it before the main-table check.
            unsigned table = message->rtm_table;
            Ipv4Route route;
            route.prefixLength = message->rtm_dst_len;
            route.protocol = message->rtm_protocol;
            route.scope = message->rtm_scope;
            int attributeLength = static_cast<int>(RTM_PAYLOAD(header));
            for (auto* attribute = RTM_RTA(message); RTA_OK(attribute, attributeLength);
                 attribute = RTA_NEXT(attribute, attributeLength)) {
                switch (attribute->rta_type) {
                case RTA_TABLE: std::memcpy(&table, RTA_DATA(attribute), sizeof table); break;
                // Each handled attribute is copied as exactly 4 bytes, an IPv4 address or a 32-bit
                // number; other attribute types are ignored.
                case RTA_DST: std::memcpy(&route.destination, RTA_DATA(attribute), 4); break;
                case RTA_GATEWAY: std::memcpy(&route.gateway, RTA_DATA(attribute), 4); break;
                case RTA_OIF: std::memcpy(&route.outInterface, RTA_DATA(attribute), 4); break;
                case RTA_PRIORITY: std::memcpy(&route.metric, RTA_DATA(attribute), 4); break;
                default: break;
                }
            }
            if (table == RT_TABLE_MAIN)
                routes.push_back(route);
        }
    }
}

bool AddRoute(const Ipv4Route& route)
{
    // NLM_F_EXCL makes the kernel refuse a route that already exists, so this fails instead of
    // replacing it.
    return ChangeRoute(route, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
}

bool DeleteRoute(const Ipv4Route& route)
{
    return ChangeRoute(route, RTM_DELROUTE, 0);
}

}  // namespace tulgo::dialer
