#pragma once
// What every state machine that makes a UDP path shares: the emerging
// connection, the two callbacks through which the outcome is reported, and a
// few flags. Each callback is moved out before it is called, so each kind of
// report reaches its callback at most once; a success takes the connection
// from the emerging connection for its carrier (which fixes its
// heartbeat-disabled flag); a failure leaves it the attempt's to close.
//
// On success a state machine applies the remote endpoint, clears
// establishing and reports the result (success, prepare-switch received);
// once it hands a datagram to the connection it reports finished. On failure
// it reports failure (the result, then finished).

#include "transport/udp/UdpConnectionCreatorFrontend.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

class EmergingUdpConnection;

class UdpConnectionCreatorBackend : public std::enable_shared_from_this<UdpConnectionCreatorBackend> {
 public:
  using ResultCallback = UdpConnectionCreatorFrontend::ResultCallback;
  using FinishedCallback = UdpConnectionCreatorFrontend::FinishedCallback;

  UdpConnectionCreatorBackend(std::shared_ptr<EmergingUdpConnection> connection, std::uint8_t creatorFlag,
                              ResultCallback result, FinishedCallback finished);
  virtual ~UdpConnectionCreatorBackend();

  // The emerging connection's ApplyRemoteEndpoint; the port.
  virtual std::uint16_t ApplyRemoteEndpoint();
  virtual void Hook();

  void ReportConnectResult(ConnectResult result, bool switchFlag);
  void ReportConnectFinished();
  // The result (failure, no switch), then finished.
  void ReportConnectFailure();

  bool IsEstablishing() const { return m_establishing; }
  void ClearEstablishing() { m_establishing = false; }
  bool IsPrepareSwitchReceived() const { return m_prepareSwitchReceived; }
  void SetPrepareSwitchReceived(bool received) { m_prepareSwitchReceived = received; }
  std::uint8_t GetCreatorFlag() const { return m_creatorFlag; }
  const std::shared_ptr<EmergingUdpConnection>& GetEmergingConnection() const { return m_connection; }

 private:
  const std::shared_ptr<EmergingUdpConnection> m_connection;
  bool m_establishing = true;
  ResultCallback m_result;
  FinishedCallback m_finished;
  bool m_prepareSwitchReceived = false;
  const std::uint8_t m_creatorFlag;
};

}  // namespace oxasiolib
