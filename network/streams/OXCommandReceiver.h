#pragma once
// The session's receiver of the partner's OX commands (class 4). After its
// filters and observers (BCommandClassHandler) it decides, by command type,
// which processes of the GUI side get the command and what the network side
// does with it itself:
//
//   6, 11, 15, 35, 41-48, 50, 54, 60-63, 66, 70, 73, 74, 81, 84-88, 95-98: to 2
//   7  the partner's information (below): to the session kind with bit 2
//   23 to the session kind with bit 2
//   28, 30 the partner reboots the device's OS session, 29 it logs it off: the
//      terminal server keeps the time (the injected clock's now); to 2
//   49 the partner's capabilities (below): to the session kind
//   65 to 6
//   200 and above: without a GUI process of the session's OS session the
//      partner is answered with class 2, type 253 {0: 2, 1: 1001, 7: 1}
//      through the OX command sender; to 2
//   any other type: to the session kind
//
// and then, for 9, direction control takes the partner's DirectionChange, and
// 13 makes direction control hold the partner's commands.
//
// The partner's information: its texts (38, 39, and 28 or else 5 as its name),
// parameter 86 when present, and its number (0, else the number the record
// holds) are published in the record; unless the partner takes meeting
// commands, the participant manager gets the partner (its number and the
// session ID, the name, roles 1 and 2, the default stream features).
// The partner's capabilities: parameter 9 tells whether it takes meeting
// commands. With 27 (else 31) set, a session of the same OS session that
// holds the joined VC (AC) meeting is ended with reason 11 and leaves the
// guard when its participant manager allows it, and this session switches to
// the joined VC (AC), which the guard may refuse (meeting state 10 or 11,
// end 17).
//
// ForwardToGui is that step without the filters and the direction hooks
// (direction control replays what it held through it). It runs where the
// partner's data is dispatched.

#include <cstdint>
#include <memory>

#include "network/session/BCommandClassHandler.h"
#include "network/session/SessionMemberInterfaces.h"

namespace oxhelper {
class IUtcClock;
}

namespace oxnetwork {

class OXCommandReceiver : public BCommandClassHandler, public IOXCommandForwarding {
 public:
  static constexpr std::uint32_t kGuiProcess = 2;
  static constexpr std::uint32_t kGuiAndDesktop = 6;
  static constexpr std::int32_t kReplacedMeetingEndReason = 11;

  // The system's UTC clock when none is given.
  explicit OXCommandReceiver(OXSessionInformation& session, std::shared_ptr<oxhelper::IUtcClock> clock = nullptr);

  void ForwardToGui(const oxhelper::BCommand& command) override;
  // The process types of the GUI side that get a command of the type (0: none).
  std::uint32_t ProcessMaskFor(std::uint8_t type) const;

 protected:
  bool HandleCommand(oxhelper::BCommand& command) override;

 private:
  void ReceivedPartnerInformation(const oxhelper::BCommand& command);
  void ReceivedCapabilities(const oxhelper::BCommand& command);
  void AnswerWithoutGui();

  const std::shared_ptr<oxhelper::IUtcClock> m_clock;
};

}  // namespace oxnetwork
