#pragma once

#include "platform/adapters.h"

#include <QString>

#include <vector>

namespace tulgo {

// The default gateway of the local network (the router), or " - " when no
// adapter has one. When several adapters have one, the last in the list wins.
QString FindGatewayAddress();
// The IPv4 address of the tunnel's point-to-point adapter, or "-". `mode` is
// "1" at every caller; any other mode gives "-". The adapter named after
// ConnectionName ends the search; otherwise the last point-to-point adapter
// in the list gives the address. Writes one "\tIP Mask: \t<mask>" line to
// standard output for every adapter that does not end the search.
QString FindTunnelAddress(const QString& mode);

// The same rules over a given adapter list.
QString FindGatewayAddress(const std::vector<AdapterRecord>& adapters);
QString FindTunnelAddress(const QString& mode, const std::vector<AdapterRecord>& adapters);

}  // namespace tulgo
