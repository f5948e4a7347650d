#pragma once
// Where a router command goes. A router command is a parameter command or
// carrier commands addressed from one client ID to another and cut into
// CMD_ROUTERCMD pieces (core/commands/RouterCmd.h). The base decides for the
// two objects that pass them on, the send handler (commands this device
// originates) and the relay (commands arriving on a remote session): the
// reserved service IDs 4, 6, 7, 9, 10, 11 and 12 go up the keep-alive
// channel; any other target is looked up among the routes, and without a
// route the subclass's HandleNoRoutes decides. This device keeps no routing
// table, so the route branch is an interface for subclasses that have routes.
//
// Incoming router commands are reassembled within RouterCmd's bounds: 64
// senders and 16 MiB for all of them together, each unfinished command kept
// for at most a minute without a piece (RouterCmd.h).
//
// Pieces go to the keep-alive channel with keep-over-reconnect set when they
// carry carrier commands (kinds 2 and 3), not when they carry a parameter
// command. A handler is used from one thread at a time (its owner's strand).

#include "core/commands/CCommand.h"
#include "core/commands/RouterCmd.h"
#include "core/commands/RouterHeader.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxasiolib {

class IRemoteSession;

// What a router relay hands to the sends it makes for its answers; this
// device makes none, so the pointer it passes is always empty.
class CRouterCommandHandlerSendHelper {
 public:
  virtual ~CRouterCommandHandlerSendHelper();
};

class CRouterCommandHandlerBase {
 public:
  using SendHelperPtr = std::shared_ptr<CRouterCommandHandlerSendHelper>;

  // A route to a client: the remote session it goes through and the key that
  // orders and identifies it.
  struct Route {
    std::uint64_t key = 0;
    std::shared_ptr<IRemoteSession> session;
  };
  using Routes = std::vector<Route>;

  // Bit i set: client ID i (0 to 12) is a service target.
  static constexpr std::uint32_t kServiceTargetMask = 0x1ED0;
  CRouterCommandHandlerBase() = default;
  CRouterCommandHandlerBase(const CRouterCommandHandlerBase&) = delete;
  CRouterCommandHandlerBase& operator=(const CRouterCommandHandlerBase&) = delete;
  virtual ~CRouterCommandHandlerBase();

  // Passes on one router command given as its pieces; the last piece's header
  // decides. Pieces without a readable header are refused (level 300).
  virtual void SendRCmd(std::int32_t target, const std::vector<oxhelper::CCommand>& chunks,
                        const SendHelperPtr& sendHelper);
  // Service targets go up the keep-alive channel (true); others are left (false).
  virtual bool IsServiceTarget(const oxhelper::tRouterCmd& header, const std::vector<oxhelper::CCommand>& chunks,
                               const SendHelperPtr& sendHelper);
  virtual Routes GetRoutes(std::int32_t target) = 0;
  // Sorts the routes by key and keeps one of each key.
  virtual void CollectRoutes(std::int32_t target, Routes& routes);
  virtual void HandleNoRoutes(const oxhelper::tRouterCmd& header, const std::vector<oxhelper::CCommand>& chunks,
                              const SendHelperPtr& sendHelper) = 0;
  // Sends the pieces through the route's session; false without a session.
  virtual bool SendRCmdViaRoute(const Route& route, const std::vector<oxhelper::CCommand>& chunks);
  virtual bool SendCCommandViaRoute(const Route& route, const oxhelper::CCommand& command);
  virtual bool SendCCommandsViaRoute(const Route& route, const std::vector<oxhelper::CCommand>& commands);
  // The outcome of the route branch (an oxrcmd::AckResult).
  virtual void HandleResult(const oxhelper::tRouterCmd& header, std::int32_t result,
                            const SendHelperPtr& sendHelper) = 0;
  virtual bool RouteSupportsRCmds(const Route& route);

  static bool IsServiceTargetID(std::uint32_t target);
  // True for the kinds that carry carrier commands (2 and 3).
  static bool KeepsOverReconnect(const oxhelper::tRouterCmd& header);
  // This device's own client ID (the client settings' cached ID; 0 without settings).
  static std::uint32_t GetOwnClientID();
  // The reassembly of incoming router commands, to look at its bounds.
  const oxhelper::RouterCmd& GetReassembly() const { return m_routerCmd; }

 protected:
  // The reassembly of incoming router commands (used by the relay).
  oxhelper::RouterCmd& GetRouterCmd() { return m_routerCmd; }

 private:
  oxhelper::RouterCmd m_routerCmd;
};

}  // namespace oxasiolib
