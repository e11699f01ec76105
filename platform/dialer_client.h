#pragma once

#include "app/session_state.h"

#include <QString>

namespace tulgo {

// The dialler, reached through the dial service. Result codes are the dialler
// error numbers support desks know (0 = success, 691 authentication failed,
// 623 phonebook entry not found, ...).

// Dials the named entry of the phonebook file with this number and these
// credentials, synchronously; fills `handle` (0 when nothing was connected).
int DialEntry(const QString& phonebookPath, const QString& entryName, const QString& number,
              const QString& userName, const QString& password, ConnectionHandle& handle);
// Hangs up a connection handle; a handle of a connection that is already gone
// does no harm. The result is not reported.
void HangUpConnection(ConnectionHandle handle);
// Hangs up the connection named after the entry, whoever's it is allowed to be.
void HangUpEntry(const QString& entryName);
// Drops a tunnel left from an earlier run in a separate process that the
// caller does not wait for.
void StartStaleTunnelDrop(const QString& entryName);

}  // namespace tulgo
