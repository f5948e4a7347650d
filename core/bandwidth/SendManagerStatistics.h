#pragma once
// The manager statistics event: reported when a process registers with the
// network side's hub of the command channel.

#include "core/bandwidth/IStatisticsEventSender.h"

namespace oxstatisticsevents {
class OXManagerStatistics;
}

namespace oxhelper {

// The event "CB", "OX", "MGMR" (namespace "OX").
StatisticsEventName ManagerStatisticsEvent();

// The message as it is sent: Kind 1 (always present) and the core data that
// the sender fills.
oxstatisticsevents::OXManagerStatistics BuildManagerStatistics(IStatisticsEventSender& sender);

// Builds the message and sends it through the registered sender; nothing
// without one.
void SendManagerStatistics();
// The same through the given sender.
void SendManagerStatistics(IStatisticsEventSender& sender);

}  // namespace oxhelper
