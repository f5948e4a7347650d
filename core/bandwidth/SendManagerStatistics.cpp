/*
 * Builds the manager statistics message and hands it to a statistics sender. The sender is used
 * twice, first to fill the core data and then to send the finished message under its event name.
 */
#include "core/bandwidth/SendManagerStatistics.h"

#include "statistics/OXManagerStatistics.pb.h"

namespace oxhelper {

StatisticsEventName ManagerStatisticsEvent() { return StatisticsEventName{"CB", "OX", "MGMR"}; }

oxstatisticsevents::OXManagerStatistics BuildManagerStatistics(IStatisticsEventSender& sender) {
  oxstatisticsevents::OXManagerStatistics message;
  message.set_kind(oxstatisticsevents::MANAGER_STATISTICS_KIND_1);
  oxstatisticsevents::GenericCoreData coreData;
  sender.FillCoreData(coreData);
  message.mutable_coredata()->MergeFrom(coreData);
  return message;
}

void SendManagerStatistics(IStatisticsEventSender& sender) {
  const oxstatisticsevents::OXManagerStatistics message = BuildManagerStatistics(sender);
  sender.Send(ManagerStatisticsEvent(), message);
}

void SendManagerStatistics() {
  // The local shared pointer keeps the sender alive for the whole call, even if it is unregistered
  // meanwhile.
  if (std::shared_ptr<IStatisticsEventSender> sender = GetStatisticsEventSender()) SendManagerStatistics(*sender);
}

}  // namespace oxhelper
