#pragma once
// The legacy data channel's sending side: a session's data commands (and raw
// bytes) are written per priority class, and sent as one numbered, enciphered
// byte channel, one packet in flight at a time, the highest class that holds
// bytes first:
//   - CMD_DATA4 (106) with a 12-byte header (number, last received, enciphered
//     flag, class), or CMD_DATA3_ENCRYPTED (99) with an 8-byte one towards a
//     partner below version 35;
//   - CMD_DATA_DIRECTED (109, 16-byte header, plain, not numbered) while the
//     record names a directed-data target.
// Sent numbered packets stay in the PacketQueue until the partner acknowledges
// them (charged to the session's byte budget: past it the session ends, and
// the stop gives the charge back); the receiver asks this sender to acknowledge, to ask for packets again
// and to send queued packets again. Classes with the deflate bit (8) are
// deflated (zlib level 6).
//
// A partner below version 35 reads every packet as class 136: towards it every
// byte after the channel's first 12 (its header, which is read as it is) goes
// through class 136.
//
// Large packets (above 8192 bytes) are paced to the bandwidth limit over a
// window of 3 s; over UDP to the partner an acknowledgement timer sends
// CMD_DATA3_ACKPACKET (250 ms while something is unacknowledged, else 8 s).
//
// Everything runs on the remote session's strand. SendDataCommand,
// SendRawData, Start and Shutdown may be called on any thread: they post there
// (dropped with a level-300 line without a remote session). SetBandwidthLimit
// may be called on any thread, also before the remote session exists: the
// limit is kept. AckReceived, ResendPackets, RequestResend and SendAck are the
// receiver's, called on the strand.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/runtime/DeadlineTimer.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/PacketQueue.h"

namespace oxhelper {
class BCommand;
class CCommand;
class IStreamData;
}

namespace oxnetwork {

class LegacyDataCmdSender : public ILegacyDataSender {
 public:
  static constexpr std::uint8_t kClassParam = 251;
  static constexpr std::uint32_t kRawClass = 192;
  static constexpr std::uint32_t kChannelHeaderSize = 12;
  static constexpr std::uint32_t kLargePacketSize = 8192;
  static constexpr std::uint64_t kSampleWindowMs = 3000;
  static constexpr std::uint32_t kAckDelayBusyMs = 250;
  static constexpr std::uint32_t kAckDelayIdleMs = 8000;
  static constexpr std::uint32_t kWhenSentLimitMs = 3000;

  // Timers of the factory (the process's default when empty); the queue holds
  // at most queueCap bytes.
  explicit LegacyDataCmdSender(OXSessionInformation& session, oxhelper::DeadlineTimerFactory timers = {},
                               std::uint64_t queueCap = PacketQueue::kDefaultCapBytes);
  ~LegacyDataCmdSender() override;

  // ---- any thread --------------------------------------------------------
  void SendDataCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // TriggerSendAllData.
  void Start() override;
  // Appends raw bytes to the class (the OX command sender's raw commands: 192).
  void SendRawData(const std::vector<std::uint8_t>& bytes, std::uint32_t priorityClass) override;
  void SetBandwidthLimit(std::uint32_t bytesPerSecond) override;
  // `then` runs on the strand once every byte given before has been written
  // to the carrier, or nothing more can leave (no encryption yet, a failed
  // write, the stop); at the latest after kWhenSentLimitMs (a write that
  // never completes). At once without a remote session.
  void WhenSent(std::function<void()> then) override;
  // Stops the acknowledgement and pacing timers; none is started afterwards.
  void Shutdown() override;

  // ---- the remote session's strand ----------------------------------------
  // Drops the queued packets up to the number.
  void AckReceived(std::uint32_t number);
  // Sends the queued packets numbered first to last again. One of them that
  // the queue's cap dropped can never come again: the session ends.
  void ResendPackets(std::uint32_t first, std::uint32_t last);
  void RequestResend(std::uint32_t first, std::uint32_t last);
  void SendAck();

  const PacketQueue& GetQueue() const { return m_queue; }
  std::uint64_t GetSentTotal() const { return m_sentTotal; }
  bool IsWaiting() const { return m_waiting; }

 private:
  // One priority class: the bytes written (command wire form or raw bytes),
  // and, for a deflating class, what the deflater made of them so far.
  struct ClassStream {
    std::shared_ptr<oxhelper::IStreamData> written;
    std::shared_ptr<oxhelper::IStreamData> deflated;
    bool HasBytes() const;
  };

  void TriggerSendAllData();
  // Sends the next packet, then runs the WhenSent calls when nothing is on
  // its way any more.
  void SendAllData();
  void SendNextPacket();
  void RunWhenSent();
  void HandleWrite(const boost::system::error_code& result, bool large);
  void HandleWait(const boost::system::error_code& result);
  void RestartAckTimer();
  void SendNumbered(oxhelper::CCommand& command);
  // States the queue's bytes to the session's budget; past it the session
  // ends (once). False then.
  bool ChargeQueue();

  ClassStream& StreamOf(std::uint32_t priorityClass);
  // Towards a partner below version 35: the channel header as it is, then
  // every class's bytes moved to class 136.
  void MoveToDefaultClass();
  bool EncryptionReady() const;
  std::uint32_t PartnerVersion() const;
  bool OnUdpToPartner() const;
  oxhelper::IDeadlineTimer& Timer(std::unique_ptr<oxhelper::IDeadlineTimer>& timer);

  const oxhelper::DeadlineTimerFactory m_timers;
  std::map<std::uint32_t, ClassStream, std::greater<>> m_streams;
  PacketQueue m_queue;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_waitTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_ackTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_whenSentTimer;
  std::vector<std::function<void()>> m_whenSent;
  struct Sample {
    std::uint64_t time;
    std::uint64_t bytes;
  };
  std::deque<Sample> m_samples;
  std::uint64_t m_sentTotal = 0;
  // Set from any thread, also before the remote session exists.
  std::atomic<std::uint32_t> m_bandwidthLimit{0};
  bool m_overBudget = false;
  bool m_sending = false;
  bool m_waiting = false;
  bool m_stopped = false;
  // Numbered bytes sent so far (the first 12 are the channel header).
  std::uint64_t m_channelBytes = 0;
  std::uint32_t m_ackedThrough = 0;
};

}  // namespace oxnetwork
