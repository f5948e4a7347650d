#pragma once
// The session information of the supported side (this device): it also
// takes the command-channel command that tells the partner's session
// changes (type 14).

#include "app/sessions/ISessionInformationServer.h"
#include "app/sessions/SessionInformation.h"

namespace oxbasesession {

class SessionInformationServer : public ISessionInformationServer, public SessionInformation {
 public:
  static constexpr std::uint8_t kSessionEventCommandType = 14;

  using SessionInformation::SessionInformation;
  ~SessionInformationServer() override;

  // Type 14 (any class): its integer parameter 1 goes to ApplySessionEvent
  // (present when it exists) and the answer is true; any other type is not
  // handled.
  bool HandleCommand(const oxhelper::BCommand& command);
};

}  // namespace oxbasesession
