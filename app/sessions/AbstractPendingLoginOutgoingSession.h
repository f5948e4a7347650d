#pragma once
// A pending outgoing entry that logs in: listeners follow its login state.

#include <boost/signals2/connection.hpp>

#include <functional>

#include "app/sessions/PendingOutgoingSession.h"

namespace oxsessionmanagement {

class AbstractPendingLoginOutgoingSession : public PendingOutgoingSession {
 public:
  using StateSlot = std::function<void(int state)>;

  using PendingOutgoingSession::PendingOutgoingSession;
  virtual boost::signals2::connection ConnectStateChanged(const StateSlot& slot) = 0;
};

}  // namespace oxsessionmanagement
