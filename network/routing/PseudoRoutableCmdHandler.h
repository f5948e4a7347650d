#pragma once
// The session member that switches a session between its usual paths and
// its pseudo router. While the router is active, the carrier commands this
// device sends (meeting control, stream data) and the ones the partner sends
// go through the router; otherwise sends go through the session's command
// sender on the best carrier and received commands to the local side: data
// to the stream manager's incoming side, meeting control to the receiver of
// its command class.
//
// The router is made with the handler. Stop releases it; the partner's
// commands it had queued then go to the local side in arrival order, before
// any command received after the stop (the device's own were relayed when
// they were queued). A later start finds no router and does nothing.
//
// Threads: the router reference is read and replaced atomically (the
// receiver, the stream sender, the meeting sender and direction control call
// from different strands). The hand-over at a stop holds what arrives
// meanwhile under a mutex and delivers it after, never under the mutex.

#include "core/commands/CCommand.h"
#include "network/session/SessionMemberInterfaces.h"
#include "transport/connection/IConnection.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace oxnetwork {

class CPseudoRouter;

class PseudoRoutableCmdHandler : public IPseudoRoutableCmdHandler {
 public:
  explicit PseudoRoutableCmdHandler(OXSessionInformation& session);
  PseudoRoutableCmdHandler(OXSessionInformation& session, boost::asio::io_context& io);
  ~PseudoRoutableCmdHandler() override;

  void StartPseudoRouter() override;
  void StopPseudoRouter() override;
  void SendCarrierCommand(const oxhelper::CCommand& command) override { SendCommand(command, {}); }
  void ForwardCCommandToLocal(const oxhelper::CCommand& command) override;
  void RouteReceivedCommand(const oxhelper::CCommand& command) override;
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler completion) override;
  void SendCommandWithAck(const oxhelper::CCommand& command, oxasiolib::SendHandler completion,
                          oxasiolib::SendHandler acknowledgement) override;
  bool IsPseudoRouterActive() const override;
  // The members' stop: the meeting the pseudo router hosted is reported.
  void Shutdown() override;

  std::shared_ptr<CPseudoRouter> GetPseudoRouter() const { return m_router.load(); }

 private:
  // To the local side, after what a stop is handing over.
  void ForwardInOrder(const oxhelper::CCommand& command);
  void SendThroughCommandSender(const oxhelper::CCommand& command, oxasiolib::SendHandler completion,
                                oxasiolib::SendHandler acknowledgement);

  std::atomic<std::shared_ptr<CPseudoRouter>> m_router;
  std::mutex m_handOverMutex;
  bool m_handingOver = false;
  std::deque<oxhelper::CCommand> m_heldDuringHandOver;
};

}  // namespace oxnetwork
