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
};

// Reads the system's adapter list in the system's order. False when the list
// cannot be read.
bool ReadAdapterList(std::vector<AdapterRecord>& adapters);

}  // namespace tulgo
