/*
 * Turns a name and a message from the core into one report of a client event and supplies the
 * shared core data.
 */
#include "statistics/ClientStatisticsEventSender.h"

#include "core/runtime/Logging.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/GenericStatisticsWriter.h"

namespace oxclientbase {

void ClientStatisticsEventSender::FillCoreData(oxstatisticsevents::GenericCoreData& coreData) {
  GenericStatisticsWriter::FillCoreData(coreData);
}

void ClientStatisticsEventSender::Send(const oxhelper::StatisticsEventName& event,
                                       const google::protobuf::MessageLite& message) {
  try {
    // The constructor throws for a library outside the list, so nothing is sent then.
    ClientStatisticsEvent(event.library, event.group, event.event).Send(message);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"ClientStatisticsEventSender::Send", e);
  }
}

}  // namespace oxclientbase
