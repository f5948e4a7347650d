/*
 * Chooses the way out for a router command that is already cut into pieces. SendRCmd reads the
 * header of the last piece, gives the reserved service IDs to the keep-alive channel, and
 * otherwise asks the subclass for routes and tries them in order. An empty route list goes to
 * HandleNoRoutes; a non-empty one ends in HandleResult, with 1 when a route took the pieces and 3
 * when none did. The service check reads the target in the header, while the route lookup uses the
 * target argument, so callers must pass the same ID in both.
 */
#include "transport/keepalive/CRouterCommandHandlerBase.h"

#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "transport/keepalive/CKeepAliveChannel.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>

namespace oxasiolib {

CRouterCommandHandlerSendHelper::~CRouterCommandHandlerSendHelper() = default;

CRouterCommandHandlerBase::~CRouterCommandHandlerBase() = default;

bool CRouterCommandHandlerBase::IsServiceTargetID(std::uint32_t target) {
  // The range test comes first because shifting a 32-bit value by 32 or more is undefined. For
  // target 9, 0x1ED0 >> 9 is 0xF, whose low bit is set, so it is a service target; for 8 the shift
  // gives 0x1E, so it is not.
  return target <= 12 && ((kServiceTargetMask >> target) & 1u) != 0;
}

bool CRouterCommandHandlerBase::KeepsOverReconnect(const oxhelper::tRouterCmd& header) {
  return header.payloadKind == oxhelper::RouterCmdPayload_CCommand ||
         header.payloadKind == oxhelper::RouterCmdPayload_CCommands;
}

std::uint32_t CRouterCommandHandlerBase::GetOwnClientID() {
  std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  return settings ? static_cast<std::uint32_t>(settings->GetCachedClientID()) : 0;
}

void CRouterCommandHandlerBase::SendRCmd(std::int32_t target, const std::vector<oxhelper::CCommand>& chunks,
                                         const SendHelperPtr& sendHelper) {
  oxhelper::tRouterCmd header;
  // The empty test must stay first, since back() on an empty vector is undefined.
  if (chunks.empty() || !header.ReadFrom(chunks.back().GetData(), chunks.back().GetLength())) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(
          boost::wformat(L"CRouterCommandHandlerBase::SendRCmd(): no router header, %1% pieces to %2% dropped") %
              chunks.size() % target,
          300);
    }
    return;
  }
  if (IsServiceTarget(header, chunks, sendHelper)) return;
  Routes routes = GetRoutes(target);
  if (routes.empty()) {
    HandleNoRoutes(header, chunks, sendHelper);
    return;
  }
  for (const Route& route : routes) {
    // The first route that accepts the pieces ends the search, so a command is not sent twice; a
    // later route is tried only after a refusal.
    if (RouteSupportsRCmds(route) && SendRCmdViaRoute(route, chunks)) {
      HandleResult(header, 1, sendHelper);
      return;
    }
  }
  HandleResult(header, 3, sendHelper);
}

bool CRouterCommandHandlerBase::IsServiceTarget(const oxhelper::tRouterCmd& header,
                                                const std::vector<oxhelper::CCommand>& chunks,
                                                const SendHelperPtr& /*sendHelper*/) {
  if (!IsServiceTargetID(header.targetId)) return false;
  CKeepAliveChannel::Send(chunks, KeepsOverReconnect(header));
  return true;
}

void CRouterCommandHandlerBase::CollectRoutes(std::int32_t /*target*/, Routes& routes) {
  // Sorting must come before std::unique, which drops only adjacent duplicates. The stable sort
  // lets the earliest added route of a key survive: keys 7(a), 3, 7(b) become 3, 7(a), 7(b) and
  // then 3, 7(a).
  std::stable_sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) { return a.key < b.key; });
  routes.erase(std::unique(routes.begin(), routes.end(), [](const Route& a, const Route& b) { return a.key == b.key; }),
               routes.end());
}

bool CRouterCommandHandlerBase::SendRCmdViaRoute(const Route& route, const std::vector<oxhelper::CCommand>& chunks) {
  return SendCCommandsViaRoute(route, chunks);
}

bool CRouterCommandHandlerBase::SendCCommandViaRoute(const Route& route, const oxhelper::CCommand& command) {
  if (!route.session) return false;
  route.session->SendCmd(command, {}, {}, oxhelper::CarrierType::BestCarrier);
  // True means that a session was there and SendCmd was called; it says nothing about delivery.
  return true;
}

bool CRouterCommandHandlerBase::SendCCommandsViaRoute(const Route& route,
                                                      const std::vector<oxhelper::CCommand>& commands) {
  if (!route.session) return false;
  for (const oxhelper::CCommand& command : commands) SendCCommandViaRoute(route, command);
  return true;
}

bool CRouterCommandHandlerBase::RouteSupportsRCmds(const Route& route) { return route.session != nullptr; }

}  // namespace oxasiolib
