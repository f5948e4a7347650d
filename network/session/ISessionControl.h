#pragma once
// What the session table, the operating-system session control, the
// connection guard, direction control, the routing handler and the
// carrier-command receiver ask of a session's session control: start an
// incoming session, end the session with a reason code, finish it once the
// remote session has gone, run the partner's session time-out, relay the
// partner's reconnect state, follow a process of the given type that left the
// operating-system session, join the session's own participant into its
// meeting, and start a meeting session once its authentication has passed. The session control member implements it.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/routing/RouteRecords.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxhelper {
class BCommand;
}

namespace oxnetwork {

class ISessionControl : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void StartIncomingSession(const oxhelper::IBuddy::tSmartAccess& access,
                                    const oxhelper::CByteArrayWrapper& startData,
                                    std::optional<std::int32_t> terminalServerUser) = 0;
  virtual void EndSession(std::int32_t reason) = 0;
  virtual void FinishSession() = 0;
  virtual void SetTimeout(std::uint32_t seconds) = 0;
  virtual void PartnerReconnect(const oxhelper::ParticipantIdentifier& partner, std::int32_t state) = 0;
  virtual void UpdateProcessType(std::uint32_t processType) = 0;
  // A local process of the type has left the session's OS session.
  virtual void ProcessLeft(std::uint32_t /*processType*/) {}
  virtual void JoinMeeting(std::int32_t joinMode) = 0;
  // A meeting session passed its authentication: its run starts (the
  // legacy data channel, the join of the own participant with the mode).
  virtual void StartMeetingSession(std::int32_t joinMode) { JoinMeeting(joinMode); }
  // The meeting's time-out in seconds (0: none), as SetTimeout.
  virtual void SetSessionTimeout(std::uint32_t seconds) { SetTimeout(seconds); }
  // Whether the session's end was asked for (a pending set-up then stops).
  virtual bool IsEndRequested() const { return false; }
  // Runs `then` once the session has finished (at once when it has); by
  // default at once.
  virtual void WhenFinished(std::function<void()> then) {
    if (then) then();
  }
};

// What the connection guard and the meeting-authentication receiver ask of
// the session's meeting information: tell the GUI the session's meeting
// state; take the router's meeting information.
class IMeetingInfo : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void SendMeetingState(std::int32_t state) = 0;
  // The meeting information command (meeting-authentication class, type 3).
  virtual void ReceivedMeetingInfo(oxhelper::BCommand& command) = 0;
};

}  // namespace oxnetwork
