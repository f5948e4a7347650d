#pragma once
// The participants feature of a session: it tells the partner to remove a
// participant or to end the meeting.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxbasesession {

class ISessionFeatureParticipants {
 public:
  using ChangedSignal = boost::signals2::signal<void()>;

  virtual ~ISessionFeatureParticipants() = default;

  // forceEndMeeting 1 also ends the meeting; an invalid victim names nobody.
  virtual void SendRemoveParticipant(std::int32_t forceEndMeeting, const oxhelper::ParticipantIdentifier& victim) = 0;
  virtual void FireChanged() = 0;
  virtual boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) = 0;
};

}  // namespace oxbasesession
