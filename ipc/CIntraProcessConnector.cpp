/*
 * Joins two ends in one process: sending puts a copy of the command into the other end's queue and
 * then posts an event, whose handler can fetch it with ReceiveCommand. Both ends must be linked
 * through SetPeer first, because without a peer Send fails and Stop notifies only its own side.
 * The links are weak, so neither end keeps the other alive.
 */
#include "ipc/CIntraProcessConnector.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/BasicIOService.h"

namespace oxhelper {

std::shared_ptr<CIntraProcessConnector> CIntraProcessConnector::Create(EventFunction eventFunction) {
  return Create(std::move(eventFunction), GetIOService());
}

std::shared_ptr<CIntraProcessConnector> CIntraProcessConnector::Create(EventFunction eventFunction,
                                                                       boost::asio::io_context& service) {
  std::shared_ptr<CIntraProcessConnector> connector(new CIntraProcessConnector(std::move(eventFunction), service));
  // The self reference can only be set once a shared pointer owns the object; Stop and
  // CloseConnection pass it to their posted events.
  connector->SetSelf(connector);
  return connector;
}

CIntraProcessConnector::CIntraProcessConnector(EventFunction eventFunction, boost::asio::io_context& service)
    : CProcessConnector(std::move(eventFunction)), m_strand(boost::asio::make_strand(service)) {}

std::shared_ptr<CIntraProcessConnector> CIntraProcessConnector::GetPeer() const {
  std::lock_guard lock(m_linkMutex);
  return m_peer.lock();
}

void CIntraProcessConnector::SetPeer(const std::shared_ptr<CIntraProcessConnector>& peer) {
  std::lock_guard lock(m_linkMutex);
  m_peer = peer;
}

bool CIntraProcessConnector::Send(const BCommand& command) {
  const std::shared_ptr<CIntraProcessConnector> peer = GetPeer();
  if (!peer) return false;

  auto copy = std::make_shared<BCommand>(command);
  // Measured before the move below, which leaves copy null.
  const std::uint64_t size = copy->GetSerializedSize();
  {
    std::lock_guard lock(peer->m_queueMutex);
    peer->m_queue.push_back(std::move(copy));
    AddBytesSent(size);
  }
  EventFunction function = peer->GetEventFunction();
  if (function) {
    // Posted after the command is queued, so the handler can find it. The weak target does not
    // keep the peer alive while the event waits.
    boost::asio::post(m_strand, [function = std::move(function), target = std::weak_ptr<CProcessConnector>(peer)]() {
      function(target, EventFuncError_DataAvailable);
    });
  }
  // True means queued, not read; it is also returned when the peer has no event function.
  return true;
}

std::shared_ptr<BCommand> CIntraProcessConnector::ReceiveCommand() {
  std::lock_guard lock(m_queueMutex);
  // Events and commands need not pair up: after two sends, a handler that reads until null on the
  // first event finds nothing on the second.
  if (m_queue.empty()) return nullptr;
  std::shared_ptr<BCommand> command = std::move(m_queue.front());
  m_queue.pop_front();
  AddBytesReceived(command->GetSerializedSize());
  return command;
}

void CIntraProcessConnector::Stop() {
  if (const std::shared_ptr<CIntraProcessConnector> peer = GetPeer()) {
    EventFunction function = peer->GetEventFunction();
    if (function) {
      boost::asio::dispatch(m_strand, [function = std::move(function), target = std::weak_ptr<CProcessConnector>(peer)]() {
        function(target, EventFuncError_Closed);
      });
    }
  }
  EventFunction own = GetEventFunction();
  if (own) {
    // Posted, never run inside Stop, so the peer's notice goes first on the strand.
    boost::asio::post(m_strand, [own = std::move(own), self = GetSelf()]() { own(self, EventFuncError_Closed); });
  }
}

void CIntraProcessConnector::CloseConnection(int reason) {
  EventFunction function;
  {
    std::lock_guard lock(m_linkMutex);
    function = std::move(m_EventFunction);
    // A moved-from std::function has an unspecified value; clearing it makes a second close find
    // no function and report nothing.
    m_EventFunction = nullptr;
    m_peer.reset();
  }
  // The function leaves this scope (or goes into the posted call) outside the lock.
  if (function && reason != 0) {
    boost::asio::post(m_strand, [function = std::move(function), self = GetSelf(), reason]() {
      function(self, static_cast<EventFuncError>(reason));
    });
  }
}

std::optional<CProcessConnector::Strand> CIntraProcessConnector::GetStrand() const {
  const std::shared_ptr<CIntraProcessConnector> peer = GetPeer();
  if (!peer) return std::nullopt;
  return peer->m_strand;
}

}  // namespace oxhelper
