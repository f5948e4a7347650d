#pragma once
// Counts the bytes handed to a carrier for sending that its connection has not
// written yet, and tells the peer when the count rises above the high mark
// (congested) and when it falls below the low mark again. The notice goes as
// a CMD_CONGESTION_CONTROL carrier command through the session, which picks
// its best carrier for it. Without a session to send through (none set, or
// gone) the state still follows the marks and nothing is sent.
//
// BytesToSend and BytesWereSent run on the carrier's strand; the session is
// set and cleared from other threads and is guarded by the mutex.

#include <cstdint>
#include <memory>
#include <mutex>

namespace oxasiolib {

class Carrier;
class IRemoteSession;

class CongestionControl {
 public:
  // Command type of the notice, and its parameters.
  static constexpr std::uint16_t kNoticeCommandType = 62;  // CMD_CONGESTION_CONTROL
  static constexpr std::uint8_t kNoticeBCommandType = 1;
  static constexpr std::uint8_t kNoticeCommandClass = 9;
  static constexpr std::uint8_t kParamState = 100;
  static constexpr std::uint8_t kParamOutstandingBytes = 101;
  static constexpr std::uint8_t kParamClientID = 102;
  enum State : std::int32_t { State_Congested = 1, State_NotCongested = 2 };

  // The owner names the client id in notices and log lines.
  CongestionControl(const Carrier& owner, std::uint32_t highThreshold, std::uint32_t lowThreshold);
  CongestionControl(const CongestionControl&) = delete;
  CongestionControl& operator=(const CongestionControl&) = delete;

  // The session that sends the notices; an empty one detaches.
  void SetSender(const std::weak_ptr<IRemoteSession>& sender);
  // A command of n bytes was handed to the connection.
  void BytesToSend(std::uint32_t n);
  // A write of n bytes has completed.
  void BytesWereSent(std::uint32_t n);

  std::uint32_t GetOutstandingBytes() const { return m_outstanding; }
  bool IsCongested() const { return m_congested; }

 private:
  void Evaluate();
  void SendNotice(State state);

  const std::uint32_t m_highThreshold;
  const std::uint32_t m_lowThreshold;
  std::uint32_t m_outstanding = 0;
  std::mutex m_senderMutex;
  std::weak_ptr<IRemoteSession> m_sender;
  const Carrier& m_owner;
  std::uint64_t m_lastWarningMs = 0;
  bool m_congested = false;
};

}  // namespace oxasiolib
