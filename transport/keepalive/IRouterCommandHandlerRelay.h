#pragma once
// The router command relay of a protocol command handler: it reassembles the
// CMD_ROUTERCMD pieces that arrive on the handler's session and hands what
// is meant for this client back to the handler (ProcessRouterCmdBCmd,
// ProcessRouterCmdCCmd). Every handler gets its own relay from the
// process-wide factory below, which the network side installs before the
// first handler is made; without one a handler has no relay and drops its
// router commands (logged).

#include "core/commands/RouterHeader.h"
#include "core/runtime/PlatformDescriptors.h"

#include <functional>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IProcessCommandHandler;

class IRouterCommandHandlerRelay {
 public:
  virtual ~IRouterCommandHandlerRelay();
  // A received CMD_ROUTERCMD (at least the 24-byte header long), the role of
  // the carrier it arrived on and its header.
  virtual void ReceivedRouterCmd(const oxhelper::CCommand& command, oxhelper::CarrierType role,
                                 const oxhelper::tRouterCmd& header) = 0;
};

class CRouterCommandHandlerRelayFactory {
 public:
  using Factory = std::function<std::unique_ptr<IRouterCommandHandlerRelay>(IProcessCommandHandler&)>;

  CRouterCommandHandlerRelayFactory() = delete;

  // Installs the factory (an empty one removes it).
  static void SetFactory(Factory factory);
  // The relay for the handler; none without a factory.
  static std::unique_ptr<IRouterCommandHandlerRelay> Create(IProcessCommandHandler& handler);
};

}  // namespace oxasiolib
