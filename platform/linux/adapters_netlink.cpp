/*
 * Reads the adapter list from the kernel over rtnetlink: link, IPv4 address and IPv4 route dumps,
 * in that order, fill a map keyed by interface index. The map's values become the list in
 * ascending index order. Links come first because the address and route handlers only update
 * interfaces that the link dump created, which keeps the loopback out. A process-wide cache keeps
 * the last list and a non-blocking socket subscribed to link, address and route changes. It reads
 * again only when that socket holds messages or has failed, or when the last read left the list
 * not valid. A mutex serialises everything.
 */
#include "platform/linux/adapters_netlink.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace tulgo {

namespace {

// One netlink route socket, closed with its owner.
class RouteSocket {
public:
    explicit RouteSocket(unsigned groups = 0, bool nonBlocking = false)
    {
        m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0),
                      NETLINK_ROUTE);
        if (m_fd < 0)
            return;
        sockaddr_nl local {};
        local.nl_family = AF_NETLINK;
        // Groups 0 gives a plain query socket that receives no change announcements.
        local.nl_groups = groups;
        // A failed bind leaves the fd at -1, which every caller checks through fd().
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RouteSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

struct Interface {
    AdapterRecord record;
    // Set on the first accepted IPv4 address, so later addresses of the same interface are
    // ignored.
    bool addressSeen = false;
    // The gateway of the default route with the lowest metric wins; starting at UINT_MAX lets any
    // smaller metric replace it.
    unsigned bestGatewayMetric = UINT_MAX;
};
using InterfaceMap = std::map<int, Interface>;  // ordered by interface index

QString AddressText(const void* address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, address, text, sizeof text);
    return QString::fromLatin1(text);
}

QString MaskText(unsigned prefixLength)
{
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; /24 gives
    // 0xFFFFFF00, which is 255.255.255.0.
    const std::uint32_t mask = prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
    // inet_ntop expects the address in network byte order.
    const std::uint32_t network = htonl(mask);
    return AddressText(&network);
}

const rtattr* FindAttribute(const rtattr* first, int length, unsigned short type)
{
    for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == type)
            return a;
    }
    return nullptr;
}

void TakeLink(const nlmsghdr* message, InterfaceMap& interfaces)
{
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    // The loopback never enters the map, so its address and route messages later find no entry and
    // are dropped.
    if (info->ifi_flags & IFF_LOOPBACK)
        return;
    const rtattr* name = FindAttribute(IFLA_RTA(info), IFLA_PAYLOAD(message), IFLA_IFNAME);
    if (!name)
        return;
    AdapterRecord& record = interfaces[info->ifi_index].record;
    // strnlen bounds the name by the attribute payload rather than relying on a terminating NUL.
    record.description = QString::fromLocal8Bit(static_cast<const char*>(RTA_DATA(name)),
                                                static_cast<qsizetype>(strnlen(
                                                    static_cast<const char*>(RTA_DATA(name)),
                                                    RTA_PAYLOAD(name))));
    record.pointToPoint = info->ifi_flags & IFF_POINTOPOINT;
    // Up needs both the administrative flag and a running link (carrier).
    record.up = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING);
}

void TakeAddress(const nlmsghdr* message, InterfaceMap& interfaces)
{
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
    if (info->ifa_family != AF_INET)
        return;
    auto it = interfaces.find(static_cast<int>(info->ifa_index));
    if (it == interfaces.end() || it->second.addressSeen)
        return;  // the loopback, or not the first address
    const int length = static_cast<int>(IFA_PAYLOAD(message));
    // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is ours.
    const rtattr* address = FindAttribute(IFA_RTA(info), length, IFA_LOCAL);
    if (!address)
        address = FindAttribute(IFA_RTA(info), length, IFA_ADDRESS);
    if (!address || RTA_PAYLOAD(address) < 4)
        return;
    it->second.addressSeen = true;
    it->second.record.address = AddressText(RTA_DATA(address));
    it->second.record.mask = MaskText(info->ifa_prefixlen);
}

void TakeDefaultGateway(InterfaceMap& interfaces, int index, const rtattr* gateway, unsigned metric)
{
    auto it = interfaces.find(index);
    if (it == interfaces.end())
        return;
    // Marked even for a default route without a gateway, as on a point-to-point device.
    it->second.record.defaultRoute = true;
    // Two default routes through one interface with metrics 100 and 600 leave the gateway of
    // metric 100, whichever arrives first.
    if (gateway && RTA_PAYLOAD(gateway) >= 4 && metric < it->second.bestGatewayMetric) {
        it->second.bestGatewayMetric = metric;
        it->second.record.gateway = AddressText(RTA_DATA(gateway));
    }
}

void TakeRoute(const nlmsghdr* message, InterfaceMap& interfaces)
{
    const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(message));
    // Only IPv4 unicast default routes (destination length 0) count.
    if (info->rtm_family != AF_INET || info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST)
        return;
    const int length = static_cast<int>(RTM_PAYLOAD(message));
    unsigned table = info->rtm_table;
    // RTA_TABLE carries the full 32-bit table id, which rtm_table cannot hold for ids of 256 and
    // above.
    if (const rtattr* t = FindAttribute(RTM_RTA(info), length, RTA_TABLE))
        table = *static_cast<const std::uint32_t*>(RTA_DATA(t));
    if (table != RT_TABLE_MAIN)
        return;
    // A route without RTA_PRIORITY counts as metric 0.
    unsigned metric = 0;
    if (const rtattr* p = FindAttribute(RTM_RTA(info), length, RTA_PRIORITY))
        metric = *static_cast<const std::uint32_t*>(RTA_DATA(p));
    if (const rtattr* oif = FindAttribute(RTM_RTA(info), length, RTA_OIF)) {
        TakeDefaultGateway(interfaces, *static_cast<const int*>(RTA_DATA(oif)),
                           FindAttribute(RTM_RTA(info), length, RTA_GATEWAY), metric);
    }
    // Each next hop of a multipath default route names its own interface and gateway, and all of
    // them share the route's metric.
    if (const rtattr* multipath = FindAttribute(RTM_RTA(info), length, RTA_MULTIPATH)) {
        int left = static_cast<int>(RTA_PAYLOAD(multipath));
        for (const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
             RTNH_OK(hop, left); left -= NLMSG_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
            // A hop's attributes follow its rtnexthop header within rtnh_len.
            const int attrLength = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
            TakeDefaultGateway(interfaces, hop->rtnh_ifindex,
                               FindAttribute(RTNH_DATA(hop), attrLength, RTA_GATEWAY), metric);
        }
    }
}

// Sends one dump request and hands every answer message to `take`.
template <typename Header, typename Take>
bool Dump(int fd, unsigned short type, const Header& header, bool askWithoutStats, Take take)
{
    // Shared by all threads; each request gets a new number, so stale answers left on the socket
    // from an abandoned dump are skipped by the sequence check.
    static std::atomic<unsigned> sequence = 0;
    struct {
        nlmsghdr nl;
        Header body;
        rtattr extAttr;
        std::uint32_t extMask;
    } request {};
    request.nl.nlmsg_len = NLMSG_LENGTH(sizeof(Header));
    request.nl.nlmsg_type = type;
    request.nl.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.nl.nlmsg_seq = ++sequence;
    request.body = header;
    if (askWithoutStats) {
        // Link answers without their counters: a fraction of the size.
        request.nl.nlmsg_len = NLMSG_ALIGN(request.nl.nlmsg_len) + RTA_LENGTH(sizeof(std::uint32_t));
        request.extAttr.rta_type = IFLA_EXT_MASK;
        request.extAttr.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
        request.extMask = RTEXT_FILTER_SKIP_STATS;
    }
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.nl.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
        return false;
    const unsigned expected = request.nl.nlmsg_seq;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        int left = static_cast<int>(got);
        for (auto* m = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(m, left);
             m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_seq != expected)
                continue;
            if (m->nlmsg_type == NLMSG_DONE)
                return !(m->nlmsg_flags & NLM_F_DUMP_INTR);
            if (m->nlmsg_type == NLMSG_ERROR)
                return false;
            if (m->nlmsg_flags & NLM_F_DUMP_INTR)
                return false;  // changed while being read; the caller reads again
            take(m);
        }
    }
}

bool ReadWith(int fd, std::vector<AdapterRecord>& adapters)
{
    // Up to three attempts, each with a fresh map, so nothing from a failed or interrupted attempt
    // carries over; `adapters` is only replaced on success.
    for (int attempt = 0; attempt < 3; ++attempt) {
        InterfaceMap interfaces;
        ifinfomsg link {};
        link.ifi_family = AF_UNSPEC;
        ifaddrmsg address {};
        address.ifa_family = AF_INET;
        rtmsg route {};
        route.rtm_family = AF_INET;
        if (!Dump(fd, RTM_GETLINK, link, true, [&](const nlmsghdr* m) { TakeLink(m, interfaces); })
            || !Dump(fd, RTM_GETADDR, address, false, [&](const nlmsghdr* m) { TakeAddress(m, interfaces); })
            || !Dump(fd, RTM_GETROUTE, route, false, [&](const nlmsghdr* m) { TakeRoute(m, interfaces); }))
            continue;
        adapters.clear();
        adapters.reserve(interfaces.size());
        for (auto& [index, interface] : interfaces)
            adapters.push_back(std::move(interface.record));
        return true;
    }
    return false;
}

// The last list read, and a socket on which the kernel announces every change
// that could alter it. The list is read again only after an announcement.
class AdapterListCache {
public:
    bool read(std::vector<AdapterRecord>& adapters)
    {
        std::lock_guard lock(m_mutex);
        if (!m_watch || m_watch->fd() < 0)
            m_watch = std::make_unique<RouteSocket>(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE, true);
        const bool watching = m_watch->fd() >= 0;
        // Without a watch every call reads afresh.
        if (changesAnnounced() || !watching || !m_valid) {
            // Cleared first, so a failed read makes the next call read again.
            m_valid = false;
            if (!m_query || m_query->fd() < 0)
                m_query = std::make_unique<RouteSocket>();
            if (!ReadWith(m_query->fd(), m_list)) {
                // Dropping the query socket also discards any unread answers left on it; a new one
                // is opened next time.
                m_query.reset();  // a socket that lost its way is not used again
                return false;
            }
            // Without a watch the list is never marked valid, so every call reads afresh.
            m_valid = watching;
        }
        adapters = m_list;
        return true;
    }

private:
    bool changesAnnounced()
    {
        if (!m_watch || m_watch->fd() < 0)
            return true;
        bool changed = false;
        alignas(nlmsghdr) char buffer[8192];
        for (;;) {
            // Drains every pending announcement without parsing it; any message at all counts as a
            // change.
            const ssize_t got = recv(m_watch->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                changed = true;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return changed;
            // ENOBUFS means the receive buffer overflowed, so a change may have gone unseen.
            if (got < 0 && errno == ENOBUFS)
                return true;  // announcements were lost; the next call sees the rest
            // Any other result, including a zero-length read, drops the watch socket.
            m_watch.reset();  // broken: opened again on the next call
            return true;
        }
    }

    std::mutex m_mutex;
    std::unique_ptr<RouteSocket> m_watch;
    std::unique_ptr<RouteSocket> m_query;
    std::vector<AdapterRecord> m_list;
    bool m_valid = false;
};

}  // namespace

bool ReadAdapterListUncached(std::vector<AdapterRecord>& adapters)
{
    // A one-off socket closed on return, with no cache and no watch.
    RouteSocket socket;
    return socket.fd() >= 0 && ReadWith(socket.fd(), adapters);
}

bool ReadAdapterList(std::vector<AdapterRecord>& adapters)
{
    // A function-local static, built once and shared by all threads.
    static AdapterListCache cache;
    return cache.read(adapters);
}

}  // namespace tulgo
