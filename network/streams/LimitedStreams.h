#pragma once
// Send pacing of a session's data streams over router carriers. A
// configuration text ("mask:rate;mask:rate...", rate in bytes per second, bit
// i of the mask naming stream type i) makes groups of stream types that share
// one byte rate; a type named by several entries keeps the lowest rate. For
// every packet of a paced type the send loop asks CalcLimitedNextSend, which
// keeps the group's last 3 seconds of packets and sets the time before which
// the type may not send again; the send loop holds the type back until then
// and asks ScheduleSend to wake it (the wake-up callable) at that time.
//
// Times are monotonic milliseconds (the platform clock), 64-bit; window
// arithmetic is 64-bit, so that a window of a fast group cannot overflow.
// Only a router carrier is paced: on UDP carriers every type sends freely.
// The partner's configuration paces no type below kMinPartnerRate: a rate it
// names below that is raised to it (logged), so that a partner cannot hold
// the device's streams to a trickle that keeps a packet back for hours.
//
// Threads: any. The configuration mutex guards the text, the groups and their
// windows; the table mutex the next-send times; the timer mutex the wake-up.
// They are taken one at a time, and the wake-up callable runs without any.

#include <boost/asio/io_context.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ParticipantIdentifier.h"

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

class OXSessionInformation;

class LimitedStreams : public std::enable_shared_from_this<LimitedStreams> {
 public:
  static constexpr std::uint32_t kStreamTypes = 27;
  static constexpr std::uint64_t kWindowMs = 3000;
  static constexpr std::int64_t kNoWakeUp = -1;
  // The partner's configuration command: class 6, type 20, text in parameter 100.
  static constexpr std::uint8_t kConfigurationType = 20;
  static constexpr std::uint8_t kConfigurationClass = 6;
  static constexpr std::uint8_t kConfigurationParam = 100;
  // Bytes per second: the slowest pace the partner can ask for, a full
  // packet (32 KiB) every 32 seconds.
  static constexpr std::uint32_t kMinPartnerRate = 1024;

  struct LimitedStreamGroupParam {
    struct Entry {
      std::uint64_t sendTime = 0;  // ms
      std::uint32_t size = 0;
    };
    std::uint32_t rate = 0;  // bytes per second
    std::uint64_t bytesInWindow = 0;
    std::deque<Entry> window;
  };

  // `wakeUp` runs the send loop (the stream manager's TriggerSend).
  static std::shared_ptr<LimitedStreams> Create(const std::shared_ptr<OXSessionInformation>& session,
                                                boost::asio::io_context& io, std::function<void()> wakeUp,
                                                const oxhelper::DeadlineTimerFactory& timers = {});
  LimitedStreams(const LimitedStreams&) = delete;
  LimitedStreams& operator=(const LimitedStreams&) = delete;
  // Logs the counters when limited sends, waits and limits reached were all seen.
  ~LimitedStreams();

  // After each packet of the type, with its size.
  void CalcLimitedNextSend(std::uint32_t streamType, std::uint32_t size);
  // The time (ms) before which the type may not send; 0 when it may send now.
  std::uint64_t GetNextSend(std::uint32_t streamType);
  // Whether the session's carrier is paced (a router carrier).
  bool IsLimiting() const;
  // Wakes the send loop at `timeMs`, or at once when that has passed.
  void ScheduleSend(std::uint64_t timeMs);
  // The send loop held a packet back for `waitedMs`.
  void CountWait(std::uint64_t waitedMs);

  void ApplyConfiguration(const std::wstring& text, bool sendToPartner);
  // Sends the configuration to the participant when it is to be sent.
  void SendConfiguration(const oxhelper::ParticipantIdentifier& participant);
  void ReceivedConfiguration(const oxhelper::BCommand& command);

  std::wstring GetConfiguration() const;
  // The rate of the type's group, 0 when unpaced.
  std::uint32_t GetRate(std::uint32_t streamType) const;
  // Whether two types share one group.
  bool SharesGroup(std::uint32_t first, std::uint32_t second) const;

  static std::uint64_t NowMs();

 private:
  LimitedStreams(const std::shared_ptr<OXSessionInformation>& session, boost::asio::io_context& io,
                 std::function<void()> wakeUp, const oxhelper::DeadlineTimerFactory& timers);

  void OnTimer(const boost::system::error_code& ec);
  // Applies the text; a rate below `minimumRate` is raised to it.
  void Apply(const std::wstring& text, std::uint32_t minimumRate);

  const std::weak_ptr<OXSessionInformation> m_session;
  const std::function<void()> m_wakeUp;

  std::mutex m_timerMutex;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  std::int64_t m_wakeUpTime = kNoWakeUp;

  std::mutex m_tableMutex;
  std::map<std::uint32_t, std::uint64_t> m_nextSend;

  mutable std::mutex m_configurationMutex;
  std::wstring m_configuration;
  std::array<std::shared_ptr<LimitedStreamGroupParam>, kStreamTypes> m_groups;
  std::atomic<bool> m_sendConfiguration{false};

  std::atomic<std::uint64_t> m_accumulatedWaitMs{0};
  std::atomic<std::uint64_t> m_limitedSends{0};
  std::atomic<std::uint64_t> m_waits{0};
  std::atomic<std::uint64_t> m_limitsReached{0};
};

}  // namespace oxnetwork
