#pragma once
// The one path by which a session's members send carrier commands to the
// partner or the router. A command passes the filter slots first (the first
// slot that returns true consumes it), then every observer slot, and then goes
// to the session's current remote sender (the remote session, or a pseudo
// router's local sender) with both completions and the carrier selection,
// which the sender receives unchanged.
//
// A consumed command completes at once as sent (both completions with the
// empty error code); a command for a session without remote sender completes
// at once with AsioLib 14 ("No GatewaySession available") on both, so that a
// caller never takes a lost command for a sent one.
//
// Any thread: the signals guard their own slots and the remote sender is
// taken through the record's published weak reference.

#include "core/commands/CCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "ipc/CommandFilter.h"
#include "network/session/OXSessionInformationMember.h"
#include "transport/connection/IConnection.h"

namespace oxnetwork {

class CCommandSender : public OXSessionInformationMember {
 public:
  using Hooks = CommandFilter<const oxhelper::CCommand&>;

  using OXSessionInformationMember::OXSessionInformationMember;

  void SendCCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler onSent = {},
                    oxasiolib::SendHandler onFailed = {},
                    oxhelper::CarrierType selection = oxhelper::CarrierType::BestCarrier);
  // The filter-then-notify step: true when a filter slot consumed the command.
  bool EmitCCommandSignals(const oxhelper::CCommand& command);

  Hooks& GetHooks() { return m_hooks; }

 private:
  Hooks m_hooks;
};

}  // namespace oxnetwork
