/*
 * Passes an attempt's outcome from the state machine to its owner's two callbacks. The result and
 * the finished report each spend their own callback, so ReportConnectFailure after an earlier
 * result still delivers finished alone.
 */
#include "transport/udp/UdpConnectionCreatorBackend.h"

#include "transport/udp/CUdpConnection.h"
#include "transport/udp/EmergingUdpConnection.h"

#include <utility>

namespace oxasiolib {

UdpConnectionCreatorBackend::UdpConnectionCreatorBackend(std::shared_ptr<EmergingUdpConnection> connection,
                                                         std::uint8_t creatorFlag, ResultCallback result,
                                                         FinishedCallback finished)
    : m_connection(std::move(connection)),
      m_result(std::move(result)),
      m_finished(std::move(finished)),
      m_creatorFlag(creatorFlag) {}

UdpConnectionCreatorBackend::~UdpConnectionCreatorBackend() = default;

// Gives port 0 when there is no emerging connection.
std::uint16_t UdpConnectionCreatorBackend::ApplyRemoteEndpoint() {
  return m_connection ? m_connection->ApplyRemoteEndpoint() : 0;
}

void UdpConnectionCreatorBackend::Hook() {}

void UdpConnectionCreatorBackend::ReportConnectResult(ConnectResult result, bool switchFlag) {
  // The member is emptied before the call, so a callback that reports again finds nothing to run.
  ResultCallback callback = std::exchange(m_result, ResultCallback());
  if (!callback) return;
  // With no result callback left, the return above keeps the connection untaken; a failure still
  // calls TakeConnection, with false.
  const std::shared_ptr<CUdpConnection> connection =
      m_connection ? m_connection->TakeConnection(result == ConnectResult::Connected) : nullptr;
  callback(result, switchFlag, connection);
}

void UdpConnectionCreatorBackend::ReportConnectFinished() {
  FinishedCallback callback = std::exchange(m_finished, FinishedCallback());
  if (callback) callback();
}

void UdpConnectionCreatorBackend::ReportConnectFailure() {
  ReportConnectResult(ConnectResult::Failed, false);
  ReportConnectFinished();
}

}  // namespace oxasiolib
