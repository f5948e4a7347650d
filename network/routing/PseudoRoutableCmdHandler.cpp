/*
 * Directs carrier commands either into the pseudo router or along the session's usual paths. Each
 * send or receive loads the router reference afresh and falls back to the usual path when the
 * router is absent, inactive or declines the command. Received commands then pass ForwardInOrder,
 * which holds them back while StopPseudoRouter delivers the router's old queue, and end in
 * ForwardCCommandToLocal, which picks the local receiver. The mutex guards only the hand-over flag
 * and the held commands.
 */
#include "network/routing/PseudoRoutableCmdHandler.h"

#include "core/commands/BCommand.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/routing/CPseudoRemoteSender.h"
#include "network/routing/CPseudoRouter.h"
#include "network/routing/CPseudoRoutingSession.h"
#include "network/statistics/CStatistics.h"
#include "network/statistics/MeetingReport.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/CCommandSender.h"
#include "transport/connection/AsioLibCategory.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace oxnetwork {
namespace {

constexpr std::uint8_t kOXClass = 4;
constexpr std::uint8_t kMeetingClass = 6;
constexpr std::uint8_t kMeetingAuthenticationClass = 8;
constexpr std::uint8_t kRSClass = 12;

void HandlerLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// The session-mode word 3: the route value of the session.
std::int32_t RouteValue(const OXSessionInformation& session) {
  const auto& mode = session.sessionMode;
  // The bytes are joined low byte first: 34 12 00 00 in hex gives 0x1234. Widening to unsigned
  // before the shift keeps a top byte of 0x80 or more from being shifted into the sign bit of an
  // int.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(mode[12]) | static_cast<std::uint32_t>(mode[13]) << 8 |
                                   static_cast<std::uint32_t>(mode[14]) << 16 |
                                   static_cast<std::uint32_t>(mode[15]) << 24);
}

}  // namespace

PseudoRoutableCmdHandler::PseudoRoutableCmdHandler(OXSessionInformation& session)
    : PseudoRoutableCmdHandler(session, oxhelper::GetIOService()) {}

PseudoRoutableCmdHandler::PseudoRoutableCmdHandler(OXSessionInformation& session, boost::asio::io_context& io)
    : IPseudoRoutableCmdHandler(session), m_router(std::make_shared<CPseudoRouter>(session, io)) {}

PseudoRoutableCmdHandler::~PseudoRoutableCmdHandler() = default;

void PseudoRoutableCmdHandler::StartPseudoRouter() {
  OXSessionInformation& session = GetSession();
  // Mode 1 also stands when the session has no participant manager. Preset A is asked first, so it
  // wins if both presets hold.
  std::int32_t mode = 1;
  if (session.participantManager) {
    if (session.participantManager->IsMeetingOptionsPresetA()) {
      mode = 2;
    } else if (session.participantManager->IsMeetingOptionsPresetB()) {
      mode = 3;
    }
  }
  const std::shared_ptr<CPseudoRouter> router = m_router.load();
  if (!router) return;
  router->Start(RouteValue(session), mode, session.pseudoRouterStartValue.value_or(0));
  HandlerLog(boost::wformat(L"PseudoRoutableCmdHandler[%1%]::StartPseudoRouter(): PseudoRouter has been started") %
                 session.remoteSessionId,
             100);
}

void PseudoRoutableCmdHandler::StopPseudoRouter() {
  std::shared_ptr<CPseudoRouter> router;
  {
    // Whoever finds no router from here on waits for the hand-over below.
    std::lock_guard lock(m_handOverMutex);
    // Taking the router and setting the flag form one step under the mutex. A receiver that sees
    // no router and then locks the mutex therefore finds the flag set, and its command cannot
    // overtake the queued ones. A second stop gets null from the exchange and skips the hand-over.
    router = m_router.exchange(nullptr);
    if (router) m_handingOver = true;
  }
  if (router) {
    std::vector<CPseudoRouter::QueueEntry> entries = router->Release();
    for (const CPseudoRouter::QueueEntry& entry : entries) {
      if (entry.fromPartner) ForwardCCommandToLocal(entry.command);
    }
    entries.clear();
    router.reset();
    // Delivery runs unlocked, so more commands can be held while a batch goes out. Each round
    // swaps out one batch, until a round finds nothing held.
    for (;;) {
      std::deque<oxhelper::CCommand> held;
      {
        std::lock_guard lock(m_handOverMutex);
        if (m_heldDuringHandOver.empty()) {
          // Cleared under the same lock that found the queue empty; otherwise a command could be
          // held after the last check and never be delivered.
          m_handingOver = false;
          break;
        }
        held.swap(m_heldDuringHandOver);
      }
      for (const oxhelper::CCommand& command : held) ForwardCCommandToLocal(command);
    }
  }
  HandlerLog(boost::wformat(L"PseudoRoutableCmdHandler[%1%]::StopPseudoRouter(): PseudoRouter has been stopped") %
                 GetSession().remoteSessionId,
             100);
}

void PseudoRoutableCmdHandler::Shutdown() {
  // The meeting control is reached through the router, so once StopPseudoRouter has taken the
  // router out there is nothing left to report here.
  const std::shared_ptr<CPseudoRouter> router = m_router.load();
  const std::shared_ptr<CPseudoRoutingSession> control = router ? router->GetMeetingControl() : nullptr;
  const std::shared_ptr<CStatistics> statistics = GetStatistics();
  if (control && statistics) ReportMeetingOfSession(GetSession(), *control, *statistics);
}

bool PseudoRoutableCmdHandler::IsPseudoRouterActive() const {
  const std::shared_ptr<CPseudoRouter> router = m_router.load();
  return router && router->IsActive();
}

void PseudoRoutableCmdHandler::RouteReceivedCommand(const oxhelper::CCommand& command) {
  const std::shared_ptr<CPseudoRouter> router = m_router.load();
  // The result matters as well as the active check: a command the router declines still goes to
  // the local side instead of being lost.
  if (router && router->IsActive() && router->RoutePartnerCommand(command)) return;
  ForwardInOrder(command);
}

void PseudoRoutableCmdHandler::ForwardInOrder(const oxhelper::CCommand& command) {
  {
    // The lock ends with this block, before the delivery below. std::mutex is not recursive, so a
    // receiver that came back into this handler during a locked delivery would deadlock.
    std::lock_guard lock(m_handOverMutex);
    if (m_handingOver) {
      m_heldDuringHandOver.push_back(command);
      return;
    }
  }
  ForwardCCommandToLocal(command);
}

void PseudoRoutableCmdHandler::ForwardCCommandToLocal(const oxhelper::CCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::uint16_t type = command.GetCommandType();
  if (IsPseudoDataStreamType(type)) {
    if (!session.streamManager) {
      HandlerLog(boost::wformat(L"PseudoRoutableCmdHandler[%1%]::ForwardCCommandToLocal(): no stream manager, %2% "
                                L"dropped") %
                     session.remoteSessionId % oxhelper::CommandTypeToString(type),
                 300);
      return;
    }
    session.streamManager->PostIncomingStreamCommand(command);
    return;
  }
  // Apart from stream data only meeting control has a local receiver; other carrier types are
  // dropped here without a log line.
  if (type != kPseudoMeetingControl) return;
  oxhelper::BCommand inner;
  // A null data pointer counts as length 0. The payload has to be one whole BCommand: a result of
  // 40 for a payload of 44 bytes is treated as a failure, just like a result of 0.
  const std::size_t length = command.GetData() ? command.GetLength() : 0;
  if (length == 0 || inner.TryDeserialize(command.GetData(), length) != length) {
    HandlerLog(boost::wformat(L"PseudoRoutableCmdHandler[%1%]::ForwardCCommandToLocal(): deserialize failed!") %
                   session.remoteSessionId,
               300);
    return;
  }
  // Stays null for an unlisted class and for a receiver the session does not have;
  // ProcessWithMember is called with that null too.
  BCommandClassHandler* receiver = nullptr;
  switch (inner.GetCommandClass()) {
    case kMeetingClass: receiver = session.meetingCommandReceiver.get(); break;
    case kMeetingAuthenticationClass: receiver = session.meetingAuthenticationReceiver.get(); break;
    case 0:
    case kOXClass: receiver = session.oxCommandReceiver.get(); break;
    case kRSClass: receiver = session.rsCommandReceiver.get(); break;
    default: break;
  }
  session.ProcessWithMember(receiver, inner);
}

void PseudoRoutableCmdHandler::SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler completion) {
  const std::shared_ptr<CPseudoRouter> router = m_router.load();
  if (router && router->IsActive()) {
    // The router hands the handler back untouched only when it was released.
    auto shared = std::make_shared<oxasiolib::SendHandler>(std::move(completion));
    // The completion sits in a shared slot because both the router's callback and this method may
    // need it: the callback uses it after an accepted command, and this method takes it back after
    // a refusal.
    if (router->RouteLocalCommand(
            command,
            [shared](const boost::system::error_code& error) {
              // The slot is emptied before the handler runs, so a repeated callback finds nothing
              // to call.
              if (*shared) std::exchange(*shared, {})(error);
            },
            {})) {
      return;
    }
    completion = std::move(*shared);
  }
  SendThroughCommandSender(command, std::move(completion), {});
}

void PseudoRoutableCmdHandler::SendCommandWithAck(const oxhelper::CCommand& command, oxasiolib::SendHandler completion,
                                                  oxasiolib::SendHandler acknowledgement) {
  // Unlike SendCommand, this does not ask the router, so the command goes to the session's command
  // sender even while the router is active.
  SendThroughCommandSender(command, std::move(completion), std::move(acknowledgement));
}

void PseudoRoutableCmdHandler::SendThroughCommandSender(const oxhelper::CCommand& command,
                                                        oxasiolib::SendHandler completion,
                                                        oxasiolib::SendHandler acknowledgement) {
  OXSessionInformation& session = GetSession();
  if (!session.carrierCommandSender) {
    // Without a sender both handlers get the error at once, within this call, so a caller waiting
    // for either one is not left hanging.
    const boost::system::error_code error = oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NoGatewaySession);
    if (completion) completion(error);
    if (acknowledgement) acknowledgement(error);
    return;
  }
  session.carrierCommandSender->SendCCommand(command, std::move(completion), std::move(acknowledgement),
                                             oxhelper::CarrierType::BestCarrier);
}

}  // namespace oxnetwork
