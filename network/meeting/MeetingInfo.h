#pragma once
// A session's meeting information towards the GUI side: the meeting state
// whenever a part of the session reports one (type 18), and what the router
// tells of the meeting: its information (class 8 type 3: the meeting data,
// its type, started or waiting; the GUI learns the first one as state 3 or
// 4, each one as state 9 or 6, and gets the meeting-information command, type
// 33, once per session) and its conference information (class 8 type 7,
// handed on as type 21). Every command goes to the GUI process (type 2)
// through the session's IPC handler, which adds the session ID.
//
// Threads: the router's commands come on the session's receiving strand,
// meeting states from any member; the meeting data, type and password are
// read and written under the record's meeting lock, and the meeting-information command is
// sent at most once even when two informations are handled at once.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/commands/BCommand.h"
#include "network/session/ISessionControl.h"

namespace oxnetwork {

class MeetingInfo : public IMeetingInfo {
 public:
  // Meeting states of the GUI's type 18.
  static constexpr std::int32_t kStateFailed = 0;
  static constexpr std::int32_t kStateFirstInfo = 3;
  static constexpr std::int32_t kStateFirstInfoDesktop = 4;
  static constexpr std::int32_t kStateAuthenticated = 5;
  static constexpr std::int32_t kStateWaiting = 6;
  static constexpr std::int32_t kStateOrganizerPresent = 7;
  static constexpr std::int32_t kStateStarted = 9;
  // GUI command types.
  static constexpr std::uint8_t kGuiMeetingState = 18;
  static constexpr std::uint8_t kGuiConferenceInfo = 21;
  static constexpr std::uint8_t kGuiMeetingInformation = 33;
  // The process types: the GUI, the per-session desktop process.
  static constexpr std::uint32_t kProcessGui = 2;
  static constexpr std::uint32_t kProcessDesktop = 4;

  explicit MeetingInfo(OXSessionInformation& session);

  void SendMeetingState(std::int32_t state) override;
  void ReceivedMeetingInfo(oxhelper::BCommand& command) override;
  // The conference information (type 7), as the GUI's type 21.
  void ReceivedConferenceInfo(const oxhelper::BCommand& command);
  // The GUI's type 21 for a conference information.
  static oxhelper::BCommand ConferenceInfoCommand(const oxhelper::BCommand& command);

 private:
  void SendToGui(oxhelper::BCommand command);

  // Under the record's meeting lock.
  bool m_firstInfo = false;
  std::atomic<bool> m_informationSent{false};
};

}  // namespace oxnetwork
