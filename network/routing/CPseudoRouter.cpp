/*
 * Decides for each command whether it waits in the queue, runs in the meeting control or goes back
 * to the caller. Both Route functions lead to Route, which queues until Start has made the control
 * and ReplayQueue has emptied the queue; after that ExecuteCommand dispatches by command type. The
 * sender stored with a command tells the control which side it came from. Release shares the queue
 * mutex with Route and the replay, so nothing is appended after it. The configuration path runs
 * from SendConfiguration, through a carrier switch if needed, to the commit handler.
 */
#include "network/routing/CPseudoRouter.h"

#include "core/commands/BCommand.h"
#include "core/commands/CommandNames.h"
#include "core/runtime/Logging.h"
#include "network/routing/CLoopbackSender.h"
#include "network/routing/CPseudoRoutingSession.h"
#include "network/routing/CRelaySender.h"
#include "network/routing/CStreamSendHandler.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>

namespace oxnetwork {
namespace {

// A lower log level lets more through: at 300, messages of level 300 and 400 are written and those
// of level 100 are not.
void RouterLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

}  // namespace

CPseudoRouter::CPseudoRouter(OXSessionInformation& session, boost::asio::io_context& io)
    : m_io(io),
      m_session(session.GetWeakSelf()),
      m_loopback(std::make_shared<CLoopbackSender>(io, session.GetWeakSelf())),
      m_relay(std::make_shared<CRelaySender>(io, session.GetWeakSelf())) {}

CPseudoRouter::~CPseudoRouter() = default;

// The control is completely set up before it is stored, because other threads can load it from
// m_control at once. The replay comes last, as ExecuteCommand needs the stored control. The router
// must already be shared-owned here, or the commit handler gets an empty weak reference.
void CPseudoRouter::Start(std::int32_t sessionNumber, std::int32_t mode, std::int32_t startValue) {
  if (m_released.load()) return;
  auto control = std::make_shared<CPseudoRoutingSession>(startValue, sessionNumber, mode, m_loopback, m_relay, m_io);
  auto commitHandler = std::make_shared<CStreamSendHandler>(weak_from_this());
  control->SetCommitHandler(commitHandler);
  control->SetLocalRouter(true);
  control->CreateMessageProcessors();
  m_commitHandler.store(commitHandler);
  // An earlier start's control goes when its last user lets go.
  m_control.store(std::move(control));
  ReplayQueue();
}

// Takes the queue in batches and runs them with the mutex released, so Route can append meanwhile.
// Queue mode ends only under the mutex with the queue found empty; ended earlier, a new command
// could run ahead of older ones still waiting.
void CPseudoRouter::ReplayQueue() {
  std::unique_lock lock(m_queueMutex);
  while (!m_queue.empty() && !m_released.load()) {
    std::vector<QueueEntry> entries;
    entries.swap(m_queue);
    m_queuedBytes = 0;
    lock.unlock();
    for (QueueEntry& entry : entries) {
      // A command of this device completed its handlers with its relay at
      // queueing; the partner's came without.
      ExecuteCommand(entry.command, entry.sender, {}, {});
    }
    entries.clear();
    lock.lock();
  }
  if (!m_released.load()) m_queueMode.store(false);
}

bool CPseudoRouter::IsActive() const {
  if (m_released.load()) return false;
  return m_queueMode.load() || m_control.load() != nullptr;
}

bool CPseudoRouter::RouteLocalCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                                      oxasiolib::SendHandler ackHandler) {
  return Route(command, m_loopback, std::move(handler), std::move(ackHandler));
}

bool CPseudoRouter::RoutePartnerCommand(const oxhelper::CCommand& command) { return Route(command, m_relay, {}, {}); }

// Returns true once the router has taken charge of the command and its handlers, even when it
// refuses the command. With false the handlers are dropped uncalled, and only a released router
// answers so.
bool CPseudoRouter::Route(const oxhelper::CCommand& command, const std::shared_ptr<oxasiolib::IRemoteSender>& sender,
                          oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler) {
  if (m_queueMode.load()) {
    const bool local = sender == m_loopback;
    bool queued = false;
    bool refused = false;
    bool endSession = false;
    std::size_t count = 0;
    std::size_t bytes = 0;
    {
      std::lock_guard lock(m_queueMutex);
      if (m_released.load()) return false;
      if (m_queueMode.load()) {
        // Both totals include the new command: with 1024 entries queued, count is 1025 and the
        // command is refused, while exactly 1024 still fits. Once m_overCap is set, every later
        // command that meets queue mode is refused too, even if a replay has made room.
        count = m_queue.size() + 1;
        bytes = m_queuedBytes + command.GetLength();
        if (m_overCap || count > kMaxQueuedCommands || bytes > kMaxQueuedBytes) {
          refused = true;
          // The exchange yields the old value, so only the first refusal sees false and ends the
          // session.
          endSession = !std::exchange(m_overCap, true);
        } else {
          m_queue.push_back({command, sender, !local});
          m_queuedBytes = bytes;
          queued = true;
        }
      }
    }
    if (refused) {
      if (endSession) {
        RouterLog(boost::wformat(L"CPseudoRouter: command queue over its cap (%1% commands, %2% bytes), session "
                                 L"ended") %
                      count % bytes,
                  400);
        // The mutex is already free here, so a Release that follows from ending the session can
        // take it without deadlock.
        if (const std::shared_ptr<OXSessionInformation> session = m_session.lock()) {
          session->EndSession(kQueueCapEndReason);
        }
      }
      PostCompletion(std::move(handler), std::move(ackHandler),
                     oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_SendQueueLimitReached));
      return true;
    }
    if (queued) {
      // A command of this device still reaches the partner now, with its own handlers.
      if (local) {
        m_relay->SendCommand(command, std::move(handler), std::move(ackHandler), oxhelper::CarrierType::BestCarrier);
      }
      return true;
    }
    // Queue mode ended between the first look and the lock: run it now.
  }
  if (m_released.load()) return false;
  ExecuteCommand(command, sender, std::move(handler), std::move(ackHandler));
  return true;
}

// The flag is set under the mutex, where Route tests it again before appending; no entry can slip
// in behind the swap. A replay in progress finishes the batch it has already taken, which is not
// in the returned entries.
std::vector<CPseudoRouter::QueueEntry> CPseudoRouter::Release() {
  std::vector<QueueEntry> entries;
  std::lock_guard lock(m_queueMutex);
  m_released.store(true);
  m_queueMode.store(false);
  entries.swap(m_queue);
  m_queuedBytes = 0;
  return entries;
}

std::size_t CPseudoRouter::GetQueuedCount() const {
  std::lock_guard lock(m_queueMutex);
  return m_queue.size();
}

void CPseudoRouter::ExecuteCommand(const oxhelper::CCommand& command,
                                   const std::shared_ptr<oxasiolib::IRemoteSender>& sender,
                                   oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler) {
  const std::shared_ptr<CPseudoRoutingSession> control = m_control.load();
  const std::uint16_t type = command.GetCommandType();
  // Reached when no Start has stored a control, for instance.
  if (!control) {
    PostCompletion(std::move(handler), std::move(ackHandler),
                   oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_WrongState));
    return;
  }
  switch (type) {
    case 57: {
      // The control completes only what it handled; the caller hears of every
      // command once: sent when readable, else AsioLib 12.
      const std::size_t length = command.GetData() ? command.GetLength() : 0;
      oxhelper::BCommand probe;
      // Readable means that the parse result equals the full length: for 40 bytes a result of 36
      // counts as not readable. The probe only picks the error code to report; the control gets
      // the command either way.
      const bool readable = length != 0 && probe.TryDeserialize(command.GetData(), length) == length;
      control->CmdMeetingControl(command, sender, nullptr, false, {}, {});
      PostCompletion(std::move(handler), std::move(ackHandler),
                     readable ? boost::system::error_code()
                              : oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NotEnoughData));
      return;
    }
    case 107:
    case 118: control->CmdDataStream(command, sender, false, std::move(handler), std::move(ackHandler)); return;
    case 116:
    case 119: control->CmdBucketDataStream(command, sender, false, std::move(handler), std::move(ackHandler)); return;
    default:
      RouterLog(boost::wformat(L"CPseudoRouter::ExecuteCommand: unexpected command %1%") %
                    oxhelper::CommandTypeToString(type),
                300);
      PostCompletion(std::move(handler), std::move(ackHandler),
                     oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_WrongState));
      return;
  }
}

void CPseudoRouter::PostCompletion(oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler,
                                   const boost::system::error_code& error) {
  // Replayed and partner commands come without handlers, so nothing is posted for them.
  if (!handler && !ackHandler) return;
  boost::asio::post(m_io, [handler = std::move(handler), ackHandler = std::move(ackHandler), error]() {
    if (handler) handler(error);
    if (ackHandler) ackHandler(error);
  });
}

void CPseudoRouter::SendConfiguration() {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = session ? session->LockRemoteSessionObject() : nullptr;
  if (remote) {
    // The Router carrier is allowed before the switch to it is requested. Without a remote session
    // there is nothing to switch, and the configuration step follows directly.
    remote->SetAllowedCarrierType(oxhelper::CarrierType::Router);
    const bool onRouter =
        session->carrierControl && session->carrierControl->GetCarrierType() == oxhelper::CarrierType::Router;
    if (!onRouter) {
      // The switch answers once; a refused one at once, with false.
      remote->RequestSwitchToRouterCarrier([weak = weak_from_this()](bool ok) {
        if (const std::shared_ptr<CPseudoRouter> router = weak.lock()) router->SendConfigToRouter(ok);
      });
      return;
    }
  }
  SendConfigToRouter(true);
}

void CPseudoRouter::SendConfigToRouter(bool ok) {
  RouterLog(boost::wformat(L"CPseudoRouter: send MeetingControl to router"), 100);
  // A failed switch is only logged; the synchronization below still goes ahead.
  if (!ok) RouterLog(boost::wformat(L"CPseudoRouter::SendConfigToRouter: carrier switch failed!"), 400);
  // The router holds the commit handler weakly, so the lock fails before the first Start or once
  // the handler has gone.
  if (const std::shared_ptr<CStreamSendHandler> handler = m_commitHandler.load().lock()) {
    handler->SynchronizeRemoteSender(m_loopback, m_relay);
  } else {
    RouterLog(boost::wformat(L"CPseudoRouter::SendConfigToRouter: commit handler is NULL!"), 400);
  }
}

void CPseudoRouter::MeetingControlSent(std::int32_t /*value*/) {
  RouterLog(boost::wformat(L"CPseudoRouter: MeetingControl was sent to router"), 100);
}

}  // namespace oxnetwork
