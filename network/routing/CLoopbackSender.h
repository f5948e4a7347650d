#pragma once
// The pseudo router's link to this device's own participant: what the local
// meeting control sends to it is delivered back into the session as if the
// partner had sent it (meeting control and data-stream commands, through the
// pseudo-routable command handler's local side). Any other type is not
// delivered: it is logged, and its handlers complete with AsioLib 11 instead
// of reporting it as sent.

#include "network/routing/CPseudoRemoteSender.h"

namespace oxnetwork {

class CLoopbackSender : public CPseudoRemoteSender {
 public:
  using CPseudoRemoteSender::CPseudoRemoteSender;

  // Hands the reason to the session's remote session while both exist.
  void DisconnectAndEndSession(std::uint32_t reason) override;

 protected:
  void SendInternal(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                    oxasiolib::SendHandler ackHandler) override;
};

}  // namespace oxnetwork
