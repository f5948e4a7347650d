/*
 * Buffers one early command for a session that does not run yet and turns End into a message for
 * the network side. HandleCommand replaces what it held, while GetBufferedCommand leaves the
 * buffer filled, so reading twice gives the same command. The mutex covers the connect parameter
 * and the buffer; the IDs and the channel reference are const and are read without it.
 */
#include "app/sessions/PendingOutgoingSession.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"

namespace oxsessionmanagement {

namespace {

constexpr std::uint8_t kPendingEarlyCommandClass = 2;
constexpr std::uint8_t kPendingEarlyCommandType = 21;
constexpr std::uint8_t kPendingSessionIdParam = 252;
constexpr std::uint8_t kPendingEndDetailParam = 6;

}  // namespace

PendingOutgoingSession::PendingOutgoingSession(std::int32_t sessionId, std::int32_t sessionType,
                                               std::weak_ptr<oxshared::INetworkSideChannel> channel)
    : m_sessionId(sessionId), m_sessionType(sessionType), m_channel(std::move(channel)) {}

std::shared_ptr<oxshared::CConnectParam> PendingOutgoingSession::GetConnectParam() const {
  std::lock_guard lock(m_mutex);
  return m_connectParam;
}

void PendingOutgoingSession::SetConnectParam(std::shared_ptr<oxshared::CConnectParam> param) {
  std::lock_guard lock(m_mutex);
  m_connectParam = std::move(param);
}

bool PendingOutgoingSession::HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandClass() != kPendingEarlyCommandClass || command->GetCommandType() != kPendingEarlyCommandType) {
    return false;
  }
  // Declared before the lock so that it is destroyed after it: if this was the last reference to
  // the replaced command, the destructor runs with the mutex already released.
  std::shared_ptr<oxhelper::BCommand> replaced;
  std::lock_guard lock(m_mutex);
  replaced = std::exchange(m_buffered, command);
  return true;
}

std::shared_ptr<oxhelper::BCommand> PendingOutgoingSession::GetBufferedCommand() const {
  std::lock_guard lock(m_mutex);
  return m_buffered;
}

void PendingOutgoingSession::End(std::int32_t) {
  oxhelper::BCommand end(kEndType);
  end.SetCommandClass(kEndClass);
  end.AddParamInt(kPendingSessionIdParam, m_sessionId);
  end.AddParamUInt(kPendingEndDetailParam, 0);
  // The channel is held weakly, so once it is gone nothing is sent. End does not fire the close
  // signal; that happens through NotifyClosed.
  if (const std::shared_ptr<oxshared::INetworkSideChannel> channel = m_channel.lock()) {
    channel->SendCommand(end, kEndProcessTypes);
  }
}

boost::signals2::connection PendingOutgoingSession::ConnectClosed(const ClosedSignal::slot_type& slot) {
  return m_closed.connect(slot);
}

}  // namespace oxsessionmanagement
