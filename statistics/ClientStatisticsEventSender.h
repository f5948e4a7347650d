#pragma once
// The core's statistics event sender: reports a message under the client
// event of the given name. Installed with the statistics writer.

#include "core/bandwidth/IStatisticsEventSender.h"

namespace oxclientbase {

class ClientStatisticsEventSender : public oxhelper::IStatisticsEventSender {
 public:
  // GenericStatisticsWriter::FillCoreData.
  void FillCoreData(oxstatisticsevents::GenericCoreData& coreData) override;
  // ClientStatisticsEvent(library, group, event).Send(message); a name that
  // makes no event (a library outside the list, a burned key) is logged and
  // the report dropped.
  void Send(const oxhelper::StatisticsEventName& event, const google::protobuf::MessageLite& message) override;
};

}  // namespace oxclientbase
