#pragma once
// The participants feature of a session: it sends the partner the meeting
// command that removes a participant (type 5, class 6) or ends the meeting,
// through the session's socket.

#include <memory>

#include "app/sessions/ISessionFeatureParticipants.h"

namespace oxbasesession {

class ISessionEndpoint;

class SessionFeatureParticipants : public ISessionFeatureParticipants {
 public:
  static constexpr std::uint8_t kRemoveParticipantType = 5;
  static constexpr std::uint8_t kMeetingCommandClass = 6;

  explicit SessionFeatureParticipants(std::weak_ptr<ISessionEndpoint> endpoint);
  SessionFeatureParticipants(const SessionFeatureParticipants&) = delete;
  SessionFeatureParticipants& operator=(const SessionFeatureParticipants&) = delete;
  ~SessionFeatureParticipants() override;

  // Parameter 4 = 0, 100 = true when forceEndMeeting is 1, 101 the victim
  // when valid; to the network side (process type 1) at priority 136.
  // Nothing once the endpoint or its socket is gone.
  void SendRemoveParticipant(std::int32_t forceEndMeeting, const oxhelper::ParticipantIdentifier& victim) override;
  void FireChanged() override { m_changedSignal(); }
  boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) override;

 private:
  const std::weak_ptr<ISessionEndpoint> m_endpoint;
  ChangedSignal m_changedSignal;
};

}  // namespace oxbasesession
