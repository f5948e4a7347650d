#pragma once
// The pseudo router's link to the partner's side: what the local meeting
// control sends to it goes out over the session's real connection. Meeting
// control and data-stream commands go through the session's command sender
// (by the pseudo-routable command handler), a meeting-authentication command
// (59) straight to the remote session on the Router carrier. Without remote
// session both handlers complete with AsioLib 14; any other type is logged
// and completes with AsioLib 11.

#include "network/routing/CPseudoRemoteSender.h"

namespace oxnetwork {

class CRelaySender : public CPseudoRemoteSender {
 public:
  using CPseudoRemoteSender::CPseudoRemoteSender;

  // Sends at once, within the caller's turn (no hop to the sender's strand):
  // the relay's commands keep the order of its caller, the stream send loop
  // or the meeting control under its lock, and a packet is not copied once
  // more for a post. Both handlers go on, each run once; one that completes
  // before the call returns is posted, never run inside it.
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                   oxasiolib::SendHandler ackHandler, oxhelper::CarrierType selection) override;

 protected:
  void SendInternal(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                    oxasiolib::SendHandler ackHandler) override;
};

}  // namespace oxnetwork
