#pragma once
// The carrier of a remote session over one stream connection (TCP, also on
// port 443). It writes the batches of its base to that connection, starts
// its reads, answers keep-alive beeps on accepted sessions (an outgoing one
// only takes the answer to its own beep), reports port 443 as its transport
// kind, and reconnects a session whose connection broke:
//
// - a client whose peer gave it a reconnect identity (CMD_SESSIONID) opens a
//   new connection to the same server (the timing is the reconnect logic's);
//   without one there is nothing to resume and the carrier ends at once. The
//   client forgets any partial frame of the old connection and sends
//   CMD_RECONNECT_TO_SESSION (session id and key) first and alone, at once or
//   once an outstanding write has failed; meanwhile everything else waits;
// - the server's new carrier looks the session up; when it may be resumed,
//   the connection moves into the session's old carrier, which resends what
//   the client has not acknowledged, behind the answer (result 1) and ahead
//   of a keep-alive beep. Any other request is answered with result 2, and the
//   client then ends its carrier.
//
// A request is refused when its body is short, when it arrives on an
// outgoing session or names one, when it names the receiving carrier's own
// session, when the session's carrier is ending or is not a TCP carrier, and
// for every request to a session that has seen three wrong keys, so that the
// 16-bit key cannot be searched.
//
// While an accepted carrier waits for its client to come back, only urgent
// commands go out.

#include "transport/carrier/CarrierReconnectLogic.h"
#include "transport/carrier/TcpCarrierBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace oxasiolib {

class TcpCarrier : public TcpCarrierBase {
 public:
  // Payload sizes of CMD_RECONNECT_TO_SESSION and its answer.
  static constexpr std::uint16_t kReconnectBodySize = 8;
  static constexpr std::uint16_t kReconnectAnswerBodySize = 4;
  static constexpr std::uint16_t kReconnectResultSuccess = 1;
  static constexpr std::uint16_t kReconnectResultRefused = 2;
  // Wrong keys after which a session refuses every reconnect.
  static constexpr int kMaxWrongReconnectKeys = 3;

  TcpCarrier(std::shared_ptr<IRemoteSession> session, Strand strand, const oxhelper::DeadlineTimerFactory& timers = {});
  ~TcpCarrier() override;

  int GetType() const override { return Type_Tcp; }
  int GetTransportKind() const override;
  bool StartRead() override;
  bool CanAwaitReconnect() override;
  oxhelper::CarrierType GetCarrierType() const override { return oxhelper::CarrierType::Router; }
  void ReceiveKeepAliveBeep() override;
  void ProcessReconnectToSession(const oxhelper::CCommand& command) override;
  void ProcessReconnectToSessionAnswer(const oxhelper::CCommand& command) override;
  bool IsReconnecting() const override { return m_reconnectLogic.IsReconnecting(); }
  std::uint32_t GetReconnectCount() const override;

  // The first connection is a port-443 one.
  bool isPort443() const;
  // On the new carrier: hands its connection to the old carrier.
  void RedirectConnection(const std::shared_ptr<TcpCarrier>& oldCarrier, std::uint32_t readSize);
  // On the old carrier's strand, once a client came back with the acknowledgement number.
  void CompleteReconnectAsServer(std::uint32_t ackNumber);
  const CarrierReconnectLogic& GetReconnectLogic() const { return m_reconnectLogic; }

 protected:
  bool SendRawData(const std::shared_ptr<ICmdBuffer>& buffer, std::size_t count,
                   const std::vector<SendHandler>& handlers) override;
  // The connection writes the batch's buffers as one gathered write.
  bool WritesGathered() const override;
  bool SendRawDataGathered(const std::vector<std::shared_ptr<ICmdBuffer>>& buffers, std::size_t count,
                           const std::vector<SendHandler>& handlers) override;
  void ClearCallbacks() override;
  bool StartReconnectOutgoing(const std::shared_ptr<IConnection>& connection) override;
  void OnLastConnectionRemoved() override;
  void OnWriteError() override;

 private:
  // The first connection, logging at 300 when there are more (the operation's name in the line).
  std::shared_ptr<IConnection> FirstConnection(const wchar_t* operation) const;
  void OnReconnectConnected();
  void SendReconnectToSession();
  void SendReconnectAnswer(std::uint16_t result, bool toFront);
  // Counts a wrong key; true once the session has seen too many.
  bool CountWrongReconnectKey();
  bool HasTooManyWrongReconnectKeys() const;

  CarrierReconnectLogic m_reconnectLogic;
  bool m_reconnectCommandPending = false;
  // Wrong keys named for this carrier's session (read by other carriers' strands).
  std::atomic<int> m_wrongReconnectKeys{0};
};

}  // namespace oxasiolib
