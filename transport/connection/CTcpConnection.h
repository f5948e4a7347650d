#pragma once
// The TCP connection of TCP carriers: a stream connection that hands what it
// reads to its carrier and watches the peer's silence. After a quiet spell
// (5 s for an outgoing routing session, 55 s for other outgoing sessions,
// 25 s for an accepted one whose carrier can await a reconnect, 120 s
// otherwise or without a carrier) an outgoing connection sends its carrier a
// keep-alive beep (CMD_KEEPALIVEBEEP) and stops unless the answer comes
// within 8 s (the carrier cancels the wait); any other connection stops at
// once. Every read arms the wait again.
//
// One read at a time: the bytes of a read go to the carrier, and the next
// read starts only when the carrier has parsed them (ReadConsumed), so that
// TCP's flow control holds back a peer that sends faster than the session
// handles; the device keeps at most one read chunk of it in memory.

#include "transport/connection/CTcpConnectionBase.h"

#include <memory>

namespace oxasiolib {

class CTcpConnection : public CTcpConnectionBase {
 public:
  // Seconds of silence before the beep or the stop.
  static constexpr int kTimeoutWithoutCarrierSeconds = 120;
  static constexpr int kTimeoutOutgoingRoutingSeconds = 5;
  static constexpr int kTimeoutOutgoingSeconds = 55;
  static constexpr int kTimeoutAwaitingReconnectSeconds = 25;
  static constexpr int kTimeoutIncomingSeconds = 120;
  // Seconds the beep waits for its answer.
  static constexpr int kKeepAliveBeepAnswerSeconds = 8;

  // On the process-wide I/O service.
  CTcpConnection(int portClass, int protocol);
  // On the given service, with timers of the given factory (the default one when empty).
  CTcpConnection(boost::asio::io_context& service, int portClass, int protocol,
                 const oxhelper::DeadlineTimerFactory& timers = {});
  ~CTcpConnection() override;

  ConnectionType GetType() const override;
  // The peer answered the beep: the wait for the answer ends. Any thread.
  void CancelKeepAliveBeepTimer();
  // Made for port 443 (port class 1).
  bool IsPort443() const { return m_isPort443; }

 protected:
  void HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) override;
  bool CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) override;
  void CancelConnectionTimers() override;
  void ResetTimeout() override;

  void HandleTimeOut(const boost::system::error_code& error);
  void KeepAliveBeepTimerHandler(const boost::system::error_code& error);

 private:
  const bool m_isPort443;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_beepTimer;
};

}  // namespace oxasiolib
