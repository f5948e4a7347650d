/*
 * Sends parameter commands that originate here. SendRouterCommand cuts the command into pieces
 * with this device's client ID as sender and gives them to the base's SendRCmd, which calls back
 * into GetRoutes, HandleNoRoutes or HandleResult. The rest keeps the process-wide factory through
 * which other code, such as the relay's answers, obtains a send handler.
 */
#include "transport/keepalive/CRouterCommandHandlerSend.h"

#include "core/commands/RCmdAckMap.h"
#include "core/runtime/BasicIOService.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CKeepAliveChannel.h"
#include "transport/keepalive/ProcessWideSlot.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace oxasiolib {

CRouterCommandHandlerSend::CRouterCommandHandlerSend(SendHelperPtr sendHelper) : m_sendHelper(std::move(sendHelper)) {}

CRouterCommandHandlerSend::~CRouterCommandHandlerSend() = default;

// No route is added before CollectRoutes, so with the base's version the list is empty and
// SendRCmd goes on to HandleNoRoutes.
CRouterCommandHandlerBase::Routes CRouterCommandHandlerSend::GetRoutes(std::int32_t target) {
  Routes routes;
  CollectRoutes(target, routes);
  return routes;
}

void CRouterCommandHandlerSend::HandleNoRoutes(const oxhelper::tRouterCmd& header,
                                               const std::vector<oxhelper::CCommand>& chunks,
                                               const SendHelperPtr& /*sendHelper*/) {
  CKeepAliveChannel::Send(chunks, KeepsOverReconnect(header));
}

void CRouterCommandHandlerSend::HandleResult(const oxhelper::tRouterCmd& header, std::int32_t result,
                                             const SendHelperPtr& /*sendHelper*/) {
  if ((header.flags & oxhelper::RouterCmdFlag_AckRequested) == 0) return;
  // Posting makes the completion run later, not inside SendRouterCommand, so the reply handler
  // cannot re-enter the caller. The lambda captures copies and not this, because the send handler
  // may already be released by then.
  boost::asio::post(oxhelper::GetIOService(), [header, result]() {
    oxhelper::RCmdAckMap::GetInstance().RemoveAckHandler(header.commandNumber, header.targetId, header.senderId,
                                                         result, {});
  });
}

void CRouterCommandHandlerSend::SendRouterCommand(std::int32_t target, const oxhelper::BCommand& command,
                                                  const oxrcmd::ReplyHandler& ackHandler,
                                                  const boost::posix_time::time_duration& ackTimeout) {
  // Counts once per command, however many pieces it is cut into.
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics())
    statistics->AddToCounter(AsioCounter::SentRouterCommand, 1);
  std::vector<oxhelper::CCommand> chunks;
  // The cast keeps the bits of a negative target: -1 is written to the header as 4294967295, while
  // SendRCmd below still gets -1.
  oxhelper::RouterCmd::CreateCCommands(chunks, command, static_cast<std::uint32_t>(target), GetOwnClientID(),
                                       ackHandler, ackTimeout);
  SendRCmd(target, chunks, m_sendHelper);
}

CRouterCommandHandlerSendFactory::~CRouterCommandHandlerSendFactory() = default;

std::unique_ptr<CRouterCommandHandlerSend> CRouterCommandHandlerSendFactory::Create(
    const CRouterCommandHandlerBase::SendHelperPtr& sendHelper) {
  return std::make_unique<CRouterCommandHandlerSend>(sendHelper);
}

void InstallRouterCommandHandlerSendFactory() {
  SetRouterCommandHandlerSendFactory(std::make_shared<CRouterCommandHandlerSendFactory>());
}

void SetRouterCommandHandlerSendFactory(std::shared_ptr<CRouterCommandHandlerSendFactory> factory) {
  ProcessWideSlot<CRouterCommandHandlerSendFactory>::Set(std::move(factory));
}

std::shared_ptr<CRouterCommandHandlerSendFactory> GetRouterCommandHandlerSendFactory() {
  // The caller shares ownership, so a factory in use stays alive even if another one is installed
  // meanwhile.
  return ProcessWideSlot<CRouterCommandHandlerSendFactory>::Get();
}

}  // namespace oxasiolib
