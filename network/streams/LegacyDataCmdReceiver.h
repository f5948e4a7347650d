#pragma once
// The legacy data channel's receiving side: the carrier commands 98, 99 and
// 106 (data), 100 (resend request) and 101 (acknowledgement). Data packets are
// put in order by their numbers; a packet ahead of the next expected one waits
// in the reorder buffer, behind placeholders for the packets missing before it,
// which are asked for (over UDP to the partner also every 300 ms until they
// come). In-order data goes to the LegacyDataAccumulator, which the receiver
// owns. Every command's acknowledged number drops the partner's received
// packets from the sender's queue.
//
// Bounds, since the partner chooses every number:
//   - a data packet is taken up to 19 numbers ahead; after AcceptNextGap (a
//     partner reconnect) the next one up to 1024 ahead, a farther one ends the
//     session (off UDP to the partner nothing would ask for the gap again);
//   - an acknowledgement files placeholders for at most 19 numbers ahead;
//   - a resend request walks only the packets the sender has queued.
// So the buffer never holds more than about 1044 entries. The bytes it holds
// are charged to the session's byte budget, with what the accumulator's
// parsers hold; past the budget the channel breaks (LegacyDataAccumulator).
//
// Packets marked plain (98; 106 with byte 8 = 0) are refused once encryption
// is active or required (a routed session, a negotiation made); only the first
// packet of a session without encryption may be plain. The first refusal is
// logged, the others only counted (their number logged at the stop).
//
// On the remote session's strand, where the routing handler hands it the
// carrier commands. AcceptNextGap and Shutdown may be called on any thread:
// they post there.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/runtime/DeadlineTimer.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/LegacyDataAccumulator.h"

namespace oxnetwork {

class LegacyDataCmdSender;

class LegacyDataCmdReceiver : public ILegacyDataCmdReceiver {
 public:
  // A packet is taken when it is fewer than this many numbers ahead.
  static constexpr std::uint32_t kMaxAhead = 20;
  // After AcceptNextGap, the most missing packets bridged.
  static constexpr std::uint32_t kMaxBridgedGap = 1024;
  // Over UDP to the partner an acknowledgement goes when the packets received
  // since the last one are more than this.
  static constexpr std::uint32_t kAckEvery = 6;
  static constexpr std::uint32_t kResendTickMs = 300;

  struct Entry {
    bool placeholder = true;
    std::vector<std::uint8_t> data;
    // Monotonic milliseconds of the last request for it.
    std::uint64_t askedAt = 0;
    std::uint32_t priorityClass = 0;
    bool encrypted = false;
  };

  explicit LegacyDataCmdReceiver(OXSessionInformation& session, oxhelper::DeadlineTimerFactory timers = {});
  ~LegacyDataCmdReceiver() override;

  // HandleCCommand.
  bool ReceiveCCommand(const oxhelper::CCommand& command) override;
  void AcceptNextGap() override;
  void Shutdown() override;
  // Data of another carrier command (meetings), straight to the accumulator.
  void AddData(std::uint8_t* bytes, std::uint32_t length, bool decrypt, std::uint32_t priorityClass) override;

  LegacyDataAccumulator& GetAccumulator() { return m_accumulator; }
  // Data packets refused for the session's encryption status so far.
  std::uint64_t RefusedForEncryption() const { return m_refusedForEncryption; }
  const std::map<std::uint32_t, Entry>& GetReorderBuffer() const { return m_buffer; }

 private:
  std::uint32_t CmdData(const oxhelper::CCommand& command);
  std::uint32_t CmdResend(const oxhelper::CCommand& command);
  std::uint32_t CmdAck(const oxhelper::CCommand& command);
  // Files placeholders after the highest buffered number (or last) up to m;
  // the first new number, or 0 when none was new.
  std::uint32_t FilePlaceholders(std::uint32_t upTo);
  // Files placeholders for the packets missing before the number and asks for them.
  void AskForGap(std::uint32_t number);
  void Buffer(std::uint32_t number, const std::uint8_t* data, std::uint32_t length, std::uint32_t priorityClass,
              bool encrypted);
  void Deliver(std::vector<std::uint8_t>& data, bool encrypted, std::uint32_t priorityClass);
  // Charges the buffer's bytes; past the budget the channel breaks.
  void ChargeBuffer();
  void Forget(std::map<std::uint32_t, Entry>::iterator entry);
  void Drain();
  void ArmTick();
  void Tick();
  LegacyDataCmdSender* Sender() const;
  bool OnUdpToPartner() const;

  const oxhelper::DeadlineTimerFactory m_timers;
  LegacyDataAccumulator m_accumulator;
  std::map<std::uint32_t, Entry> m_buffer;
  std::uint64_t m_bufferBytes = 0;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_tickTimer;
  bool m_tickArmed = false;
  bool m_acceptNextGap = false;
  bool m_stopped = false;
  std::uint64_t m_refusedForEncryption = 0;
};

}  // namespace oxnetwork
