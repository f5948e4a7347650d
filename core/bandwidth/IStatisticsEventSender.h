#pragma once
// What the core needs of the usage statistics to report an event: filling the
// common core data of a message, and sending a message under its event. The
// statistics component registers its implementation at start-up; without one,
// reports are dropped (reporting never fails towards the reporter).

#include <memory>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace oxstatisticsevents {
class GenericCoreData;
}

namespace oxhelper {

// An event type of the client libraries: namespace "OX", then library, group and event.
struct StatisticsEventName {
  std::string library;
  std::string group;
  std::string event;
};

class IStatisticsEventSender {
 public:
  virtual ~IStatisticsEventSender() = default;
  // Fills a fresh core-data block with the facts every report carries.
  virtual void FillCoreData(oxstatisticsevents::GenericCoreData& coreData) = 0;
  // Serialises and queues the message when the statistics configuration
  // enables the event; otherwise does nothing.
  virtual void Send(const StatisticsEventName& event, const google::protobuf::MessageLite& message) = 0;
};

// The registered sender (empty when none); null unregisters.
void SetStatisticsEventSender(std::shared_ptr<IStatisticsEventSender> sender);
std::shared_ptr<IStatisticsEventSender> GetStatisticsEventSender();

}  // namespace oxhelper
