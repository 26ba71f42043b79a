#pragma once

// What the standalone connect-mode window shows: the agent table's row key and cells, the state
// summary and its log lines, from the connect-mode worker's plain records.

#include <QString>
#include <QStringList>

#include "protocol/json.h"

namespace tarnwick::monitor {

// The lock that the window's Lock button sends.
inline const QString kRemoteLockTitle = QStringLiteral("PC Access Locked");
inline const QString kRemoteLockMessage = QStringLiteral("Your PC has been locked remotely.");
inline const QString kRemoteLockReason = QStringLiteral("Unlock from the TCP monitor.");

inline constexpr int kTcpMonitorLogLines = 500;

// A connection summary's `pc_name`, else its `address`, else "".
QString agent_row_key(const Json& summary);
// PC Name, Address, Version, Capabilities, Last Seen and State ("Online").
QStringList agent_row_cells(const Json& summary);
// "USB on | Browser off | App on | Lock shown" for the keys present; "Online" with none.
QString agent_state_summary(const Json& state);
// The typed target, trimmed; "ALL" when empty.
QString command_target(const QString& typed);

QString server_started_line(const Json& info);
QString status_line(const Json& payload);
QString reply_line(const Json& payload);
QString event_line(const Json& payload);
QString command_line(const Json& record);

} // namespace tarnwick::monitor
