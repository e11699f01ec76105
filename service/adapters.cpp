/*
 * Picks the router's gateway address and the tunnel's point-to-point address out of an adapter
 * list. The parameterless forms fill the list with ReadAdapterList and pass it to the list forms,
 * falling back to the placeholder texts when the read fails.
 */
#include "service/adapters.h"

#include "app/program_constants.h"

#include <cstdio>

namespace tulgo {

namespace {

const QString kNoGateway = QStringLiteral(" - ");
const QString kNoTunnel = QStringLiteral("-");

}  // namespace

QString FindGatewayAddress(const std::vector<AdapterRecord>& adapters)
{
    QString result = kNoGateway;
    // Only "0.0.0.0" means "no gateway"; every adapter is visited.
    for (const AdapterRecord& adapter : adapters) {
        if (adapter.gateway != QLatin1String("0.0.0.0"))
            result = adapter.gateway;
    }
    return result;
}

QString FindTunnelAddress(const QString& mode, const std::vector<AdapterRecord>& adapters)
{
    QString result = kNoTunnel;
    const bool lookingForTunnel = mode == QLatin1String("1");
    const QString& connectionName = Constants().ConnectionName;
    for (const AdapterRecord& adapter : adapters) {
        // Each point-to-point match overwrites the last, so the final one in the list wins unless
        // an adapter named ConnectionName returns first.
        if (adapter.pointToPoint && lookingForTunnel) {
            result = adapter.address;
            if (adapter.description == connectionName)
                return result;
        }
        std::printf("\tIP Mask: \t%s\n", adapter.mask.toLocal8Bit().constData());
    }
    return result;
}

QString FindGatewayAddress()
{
    std::vector<AdapterRecord> adapters;
    // A failed read gives the same placeholder as a list with no gateway, so callers cannot tell
    // the two apart.
    if (!ReadAdapterList(adapters))
        return kNoGateway;
    return FindGatewayAddress(adapters);
}

QString FindTunnelAddress(const QString& mode)
{
    std::vector<AdapterRecord> adapters;
    if (!ReadAdapterList(adapters))
        return kNoTunnel;
    return FindTunnelAddress(mode, adapters);
}

}  // namespace tulgo
