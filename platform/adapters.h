#pragma once

#include <QString>

#include <vector>

namespace tulgo {

// One network adapter as the lookups see it. Texts are dotted quads; a
// missing address reads "0.0.0.0".
struct AdapterRecord {
    QString description;          // the interface name
    bool pointToPoint = false;    // the kernel's point-to-point flag
    QString address = QStringLiteral("0.0.0.0");  // first IPv4 address
    QString mask = QStringLiteral("0.0.0.0");     // its mask
    QString gateway = QStringLiteral("0.0.0.0");  // first default gateway
    bool up = false;              // administratively up and with a carrier
    bool defaultRoute = false;    // a default route leaves through it (with
                                  // or without a gateway)
};

// Reads the system's adapter list in the system's order: every interface but
// the loopback, by ascending interface index (the order in which they were
// created). False when the list cannot be read.
//
// Cheap enough to call ten times a second for days: the list is read once
// and then again only after the kernel has announced a change of a link, an
// IPv4 address or an IPv4 route. Safe to call from any thread.
bool ReadAdapterList(std::vector<AdapterRecord>& adapters);

}  // namespace tulgo
