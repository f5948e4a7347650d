#pragma once
// The network side's connection counters and the small statistics commands
// it sends the master (class 3, over the keep-alive channel, from the own ID):
// the counters (type 27), a report per connection that used UDP (type 28) and
// a report per meeting hosted on the device's pseudo router (type 68).
//
// One object, made by the network start before the network side runs and
// released at its stop, reached through the global pointer below; every user
// checks it is set. It is also the record the master login reads its
// "NoOfActiveKeepalive" from (the transport's gauge of active keep-alive
// connections); the last keep-alive error stays empty.
//
// Sessions start and end on different threads: the active-session counter
// changes atomically, and the countdown that sends the counters with the
// first connection report and every fourth one after it is tested and reset
// in one compare-and-exchange.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/master/NetworkStartValues.h"

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

class CStatistics : public ISessionStatisticsRecord {
 public:
  static constexpr std::uint8_t kClass = 3;
  static constexpr std::uint8_t kCountersType = 27;
  static constexpr std::uint8_t kConnectionReportType = 28;
  static constexpr std::uint8_t kMeetingReportType = 68;

  // What the object reaches outside itself; each empty member is the
  // product's (the keep-alive channel with GetOwnWendrakeID, the machine
  // setting "ActiveSessionCount", the transport's keep-alive gauge).
  struct Services {
    std::function<void(oxhelper::BCommand& command)> sendToMaster;
    std::function<std::uint32_t()> ownId;
    std::function<void(std::int32_t count)> storeActiveSessionCount;
    std::function<std::int32_t()> keepAliveCount;
  };

  explicit CStatistics(Services services = {});
  CStatistics(const CStatistics&) = delete;
  CStatistics& operator=(const CStatistics&) = delete;

  // One more or one less active session; the new count is stored in
  // "ActiveSessionCount".
  void SessionStarted();
  void SessionEnded();
  std::int32_t GetActiveSessionCount() const { return m_activeSessions.load(); }

  void SendCounters();
  void ReportConnection(std::uint32_t actionId, const std::wstring& textA, const std::wstring& textB,
                        std::uint32_t durationSeconds, const std::wstring& textC, const std::wstring& textD);
  // The records go into parameter 4, each after its length (4 bytes,
  // little-endian); no parameter 4 without records.
  void ReportMeeting(std::int32_t sessionNumber, std::uint32_t actionId, std::int32_t maxParticipants,
                     std::int32_t secondsToMax, const std::vector<std::vector<std::uint8_t>>& records,
                     std::int32_t creationNumber);

  // ISessionStatisticsRecord.
  std::int32_t GetActiveKeepAliveCount() const override;
  std::wstring TakeLastKeepAliveError() override { return {}; }

 private:
  void StoreActiveSessionCount(std::int32_t count) const;
  void Send(oxhelper::BCommand& command) const;
  std::uint32_t OwnId() const;

  const Services m_services;
  std::atomic<std::int32_t> m_activeSessions{0};
  // Nothing in this product changes it.
  std::int32_t m_thirdCounter = 0;
  // 0 or less: the next connection report also sends the counters.
  std::atomic<std::int32_t> m_countdown{0};
};

// The network side's counters; null before the network start made them and
// after the stop released them.
void SetStatistics(std::shared_ptr<CStatistics> statistics);
std::shared_ptr<CStatistics> GetStatistics();

}  // namespace oxnetwork
