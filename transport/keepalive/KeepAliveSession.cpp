/*
 * Queues outgoing commands on a strand and feeds them to the current remote session in bounded
 * batches. A command enters through a posted Enqueue, is copied into a batch by
 * SendQueuedCommands, and leaves the queue once HandleWriteAck has counted both its write and its
 * acknowledgement. Three indexes into the one deque (handed out, written, acknowledged) and the
 * byte counters describe that progress, so they must change together and on the strand. When a new
 * connection is ready, SendCompleteQueue resets them and starts again from the head. Batches are
 * sent only while a session exists and the subclass reports that the channel is running.
 */
#include "transport/keepalive/KeepAliveSession.h"

#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <chrono>
#include <utility>

namespace oxasiolib {
namespace {

struct KeepAliveSendLimits {
  std::uint32_t maxSend = KeepAliveSession::kDefaultMaxSend;
  std::uint32_t chunkSize = KeepAliveSession::kDefaultChunkSize;
};

// Read at every pass: the published network settings, else the defaults.
KeepAliveSendLimits ReadKeepAliveSendLimits() {
  KeepAliveSendLimits limits;
  // A setting of 0 counts as not set and leaves the default in place.
  if (std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings()) {
    if (const std::uint32_t maxSend = settings->GetKeepAliveSessionMaxSend()) limits.maxSend = maxSend;
    if (const std::uint32_t chunkSize = settings->GetKeepAliveSessionChunkSize()) limits.chunkSize = chunkSize;
  }
  return limits;
}

// Empties the stored handler before calling it, so a handler that leads back to the same entry
// cannot run a second time. The explicit null is needed because a moved-from function object has
// an unspecified value.
void KeepAliveCallOnce(SendHandler& handler, const boost::system::error_code& error) {
  if (!handler) return;
  SendHandler taken = std::move(handler);
  handler = nullptr;
  taken(error);
}

}  // namespace

KeepAliveSession::KeepAliveSession(boost::asio::io_context& io) : m_io(io), m_strand(boost::asio::make_strand(io)) {}

KeepAliveSession::~KeepAliveSession() {
  // Reports drops that no later accepted command has reported, since Enqueue writes its summary
  // only when it next accepts something.
  if (m_droppedCommands != 0) {
    oxhelper::LogFormatted(boost::wformat(L"KeepAliveSession::~KeepAliveSession(): %1% commands (%2% Bytes) were "
                                          L"dropped while the SendQueue was full") %
                               m_droppedCommands % m_droppedBytes,
                           300);
  }
}

// Appends one command or drops it; the caller is not told which. The first drop of a run is logged
// and later ones are only counted, until an accepted command logs the totals and resets them. A
// small command may still fit after a larger one was dropped: with 8388000 bytes queued, 1000 more
// exceed the limit of 8388608, while 600 more do not.
void KeepAliveSession::Enqueue(oxhelper::CCommand&& command, bool keepOverReconnect) {
  const std::uint32_t length = command.GetLength();
  // The sum is taken in 64 bits so that a very large length cannot wrap around and pass the check.
  if (static_cast<std::uint64_t>(m_queuedBytes) + length > kMaxQueueBytes) {
    if (m_droppedCommands == 0) {
      oxhelper::LogFormatted(boost::wformat(L"KeepAliveSession::Enqueue(): SendQueue full, %1% commands (%2% Bytes), "
                                            L"dropping commands until it drains") %
                                 m_sendQueue.size() % m_queuedBytes,
                             300);
    }
    ++m_droppedCommands;
    m_droppedBytes += length;
    return;
  }
  if (m_droppedCommands != 0) {
    oxhelper::LogFormatted(boost::wformat(L"KeepAliveSession::Enqueue(): %1% commands (%2% Bytes) were dropped while "
                                          L"the SendQueue was full") %
                               m_droppedCommands % m_droppedBytes,
                           300);
    m_droppedCommands = 0;
    m_droppedBytes = 0;
  }
  // Both handlers stay empty for commands queued here. The length was read at the top because the
  // command is moved away by this line.
  m_sendQueue.push_back(QueueEntry{std::move(command), {}, {}, keepOverReconnect, kChannelKey});
  m_queuedBytes += length;
  m_waitingBytes += length;
}

void KeepAliveSession::SendCommand(const oxhelper::CCommand& command, bool keepOverReconnect) {
  SendCommand(oxhelper::CCommand(command), keepOverReconnect);
}

// The shared pointer lets the posted handler be copied without copying the command. Posting,
// unlike dispatching, never runs the work inside this call, even when the caller is already on the
// strand.
void KeepAliveSession::SendCommand(oxhelper::CCommand&& command, bool keepOverReconnect) {
  auto shared = std::make_shared<oxhelper::CCommand>(std::move(command));
  boost::asio::post(m_strand, [self = shared_from_this(), shared, keepOverReconnect]() {
    self->Enqueue(std::move(*shared), keepOverReconnect);
    self->SendQueuedCommands();
  });
}

void KeepAliveSession::SendCommands(const std::vector<oxhelper::CCommand>& commands, bool keepOverReconnect) {
  if (commands.empty()) return;
  SendCommands(std::vector<oxhelper::CCommand>(commands), keepOverReconnect);
}

// The whole vector is queued in one strand step, so commands from other callers cannot land
// between its elements, and sending starts only after the last one is queued, which lets them
// share batches.
void KeepAliveSession::SendCommands(std::vector<oxhelper::CCommand>&& commands, bool keepOverReconnect) {
  if (commands.empty()) return;
  auto shared = std::make_shared<std::vector<oxhelper::CCommand>>(std::move(commands));
  boost::asio::post(m_strand, [self = shared_from_this(), shared, keepOverReconnect]() {
    for (oxhelper::CCommand& command : *shared) self->Enqueue(std::move(command), keepOverReconnect);
    self->SendQueuedCommands();
  });
}

void KeepAliveSession::StartKeepAlive() {
  // Capturing the bare pointer is enough because DispatchOnStrand holds a shared pointer until the
  // operation has run. This also means the object must already be owned by a shared pointer.
  DispatchOnStrand([this]() { HandleStartKeepAlive(); });
}

void KeepAliveSession::StopKeepAlive() {
  DispatchOnStrand([this]() { StopKeepAliveInternal(); });
}

void KeepAliveSession::StopKeepAliveInternal() {
  // The hook runs before the session is ended, so the subclass has already recorded the stop when
  // the end of the connection is reported.
  HandleStopKeepAlive();
  if (std::shared_ptr<IRemoteSession> session = GetRemoteSession()) {
    session->DisconnectAndEndSession(kEndReason);
  } else if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogText(L"KeepAliveSession::StopKeepAliveInternal: no remote session", 70);
  }
}

void KeepAliveSession::HandleStartKeepAlive() {}
void KeepAliveSession::HandleStopKeepAlive() {}

// Makes the session current. Its ID decides later which completions still count. A null session
// changes nothing, so the previous session and ID remain.
void KeepAliveSession::HandleNewRemoteSession(const std::shared_ptr<IRemoteSession>& session) {
  if (!session) {
    oxhelper::LogText(L"KeepAliveSession::HandleNewRemoteSession: remote session is null", 400);
    return;
  }
  // Held weakly, so the queue does not keep a session alive; GetRemoteSession returns null once
  // its owners have released it.
  m_remoteSession = session;
  m_expectedSessionID = session->GetID();
}

// Forgets the session but keeps its expected ID, which changes only when the next session is set.
void KeepAliveSession::HandleEndRemoteSession() {
  const bool alive = !m_remoteSession.expired();
  m_remoteSession.reset();
  if (alive && oxhelper::GetLogLevel() <= 200)
    oxhelper::LogText(L"KeepAliveSession::HandleEndRemoteSession: old remote session still alive", 200);
}

void KeepAliveSession::KeepAliveChannelInitialized(const std::shared_ptr<IRemoteSession>& session) {
  if (!session) return;
  // A mismatch is only logged here; the initialisation continues.
  if (session->GetID() != m_expectedSessionID && oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"KeepAliveSession::KeepAliveChannelInitialized: RemoteSession %1% does "
                                          L"not match expected RemoteSession %2%") %
                               session->GetID() % m_expectedSessionID,
                           200);
  }
  if (oxhelper::GetLogLevel() <= 300) {
    const boost::asio::ip::address address = session->GetRemoteAddress(oxhelper::CarrierType::PrimaryCarrier);
    const std::string text = address.is_unspecified() ? std::string() : address.to_string();
    oxhelper::LogFormatted(boost::wformat(L"KeepAliveSession::KeepAliveChannelInitialized(): KeepAlive-Connection "
                                          L"initialized with ID %1% (IP: %2%), SendQueue %3% (%4% Bytes), SendIndex "
                                          L"%5%, AckIndex %6%, RemoteSessionID %7%") %
                               session->GetClientID() % std::wstring(text.begin(), text.end()) %
                               m_sendQueue.size() % m_queuedBytes % m_sendIndex % m_ackIndex % session->GetID(),
                           300);
  }
  // Two empty lists give requeued entries the keys 0 and 1, which differ from kChannelKey (2).
  // Clearing happens here, so a subclass must fill the lists after this call and before
  // SendCompleteQueue.
  m_requeueLists.clear();
  m_requeueLists.resize(2);
}

// Rebuilds the queue in three steps: take out the channel entries that must not survive a
// reconnect, reset all progress, then put the requeue lists in front. With a in list 0, b in list
// 1 and c kept, the new order is a, b, c. Without a session it returns before touching anything.
void KeepAliveSession::SendCompleteQueue() {
  std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  if (!session) {
    oxhelper::LogText(L"KeepAliveSession::SendCompleteQueue(): KeepAliveSession is NULL. SHOULD NOT HAPPEN!", 400);
    return;
  }
  const auto started = std::chrono::steady_clock::now();

  std::deque<QueueEntry> kept;
  std::vector<QueueEntry> dropped;
  for (QueueEntry& entry : m_sendQueue) {
    // Entries with key 0 or 1 came from a requeue list and are kept whatever their flag says.
    if (!entry.keepOverReconnect && entry.key == kChannelKey) {
      m_queuedBytes -= entry.command.GetLength();
      dropped.push_back(std::move(entry));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  m_sendQueue = std::move(kept);
  // Nothing has been handed to the new session yet, so entries the old one wrote without an
  // acknowledgement are sent again, and all queued bytes count as waiting.
  m_sendIndex = 0;
  m_ackIndex = 0;
  m_handedOut = 0;
  m_unwrittenBytes = 0;
  m_unacknowledgedBytes = 0;
  m_waitingBytes = m_queuedBytes;

  std::deque<QueueEntry> requeued;
  for (std::size_t list = 0; list < m_requeueLists.size(); ++list) {
    for (QueueEntry& entry : m_requeueLists[list]) {
      // The list number becomes the key, which protects the entry at the next rebuild.
      entry.key = static_cast<std::int32_t>(list);
      m_queuedBytes += entry.command.GetLength();
      m_waitingBytes += entry.command.GetLength();
      requeued.push_back(std::move(entry));
    }
    m_requeueLists[list].clear();
  }
  m_sendQueue.insert(m_sendQueue.begin(), std::make_move_iterator(requeued.begin()),
                     std::make_move_iterator(requeued.end()));

  if (oxhelper::GetLogLevel() <= 200) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    oxhelper::LogFormatted(boost::wformat(L"KeepAliveSession::SendCompleteQueue(): SendQueue: %1% (%2% Bytes), "
                                          L"RemoteSession %3% (ClientID %4%), Time: %5% ms") %
                               m_sendQueue.size() % m_queuedBytes % session->GetID() % session->GetClientID() %
                               spent,
                           200);
  }
  // The failed entries hear of it after the queue is consistent again.
  const boost::system::error_code ending = MakeAsioLibError(1);
  for (QueueEntry& entry : dropped) {
    KeepAliveCallOnce(entry.sendHandler, ending);
    KeepAliveCallOnce(entry.ackHandler, ending);
  }
  SendQueuedCommands();
}

// Hands out entries from m_handedOut onwards until the unwritten limit is reached. With the
// default limits and commands of 100000 bytes each, a third command would bring a batch to 300000,
// above 262144, so batches hold two. The eleventh command would bring the unwritten bytes to
// 1100000, above 1048576, so the loop stops after ten commands in five batches.
void KeepAliveSession::SendQueuedCommands() {
  std::shared_ptr<IRemoteSession> session = GetRemoteSession();
  // Returning here loses nothing: the entries stay queued for the next call.
  if (!session || !IsKeepAliveRunning() || m_sendQueue.size() <= m_handedOut) return;
  const KeepAliveSendLimits limits = ReadKeepAliveSendLimits();
  if (m_unwrittenBytes >= limits.maxSend) return;

  std::vector<oxhelper::CCommand> batch;
  std::uint32_t batchBytes = 0;
  while (m_handedOut < m_sendQueue.size()) {
    const QueueEntry& entry = m_sendQueue[m_handedOut];
    const std::uint32_t length = entry.command.GetLength();
    // Nothing unwritten: even a command above the limit goes (alone).
    if (m_unwrittenBytes != 0 && static_cast<std::uint64_t>(m_unwrittenBytes) + length > limits.maxSend) break;
    // The batch is closed before the command that would overflow it. An empty batch takes a
    // command of any length, so an oversized one travels in its own batch.
    if (!batch.empty() && static_cast<std::uint64_t>(batchBytes) + length > limits.chunkSize) {
      const auto count = static_cast<std::uint32_t>(batch.size());
      HandOver(std::move(batch), count, session);
      batch.clear();
      batchBytes = 0;
    }
    // A copy goes out, because the original must stay queued for a possible resend until it is
    // acknowledged.
    batch.push_back(entry.command);
    batchBytes += length;
    m_unwrittenBytes += length;
    m_unacknowledgedBytes += length;
    m_waitingBytes -= length;
    ++m_handedOut;
  }
  if (!batch.empty()) {
    const auto count = static_cast<std::uint32_t>(batch.size());
    HandOver(std::move(batch), count, session);
  }
}

// Passes one batch to the session with two completions, one for the write and one for the
// acknowledgement. Both carry the count and the session ID, and both return to the strand before
// touching the queue.
void KeepAliveSession::HandOver(std::vector<oxhelper::CCommand>&& batch, std::uint32_t count,
                                const std::shared_ptr<IRemoteSession>& session) {
  const std::uint64_t sessionID = session->GetID();
  // A weak pointer keeps callbacks stored in the session from extending this object's life; a
  // completion that comes after its destruction does nothing.
  std::weak_ptr<KeepAliveSession> weak = shared_from_this();
  auto completion = [weak, count, sessionID](bool isAck) {
    return [weak, count, sessionID, isAck](const boost::system::error_code& error) {
      std::shared_ptr<KeepAliveSession> self = weak.lock();
      if (!self) return;
      boost::asio::dispatch(self->m_strand,
                            [self, error, isAck, count, sessionID]() { self->HandleWriteAck(error, isAck, count, sessionID); });
    };
  };
  session->PostCmds(std::move(batch), completion(false), completion(true), oxhelper::CarrierType::BestCarrier);
}

// Advances the write or acknowledgement index by one batch. A completion carries only a count, not
// a position, so completions of each kind must arrive in the order the batches were handed over.
void KeepAliveSession::HandleWriteAck(const boost::system::error_code& error, bool isAck, std::uint32_t count,
                                      std::uint64_t sessionID) {
  const std::uint32_t start = isAck ? m_ackIndex : m_sendIndex;
  // Guards the indexing below; the 64-bit sum cannot wrap.
  if (count > m_sendQueue.size() || static_cast<std::uint64_t>(start) + count > m_sendQueue.size()) {
    oxhelper::LogFormatted(
        boost::wformat(L"KeepAliveSession::HandleWriteAck(): Count %1%, SendQueue %2% (%3% Bytes)") % count %
            m_sendQueue.size() % m_queuedBytes,
        400);
    return;
  }
  // AsioLib error 6 on an acknowledgement is counted like a success. After any other error the
  // indexes stay put and the entries remain in the queue.
  if (error && !(isAck && error == MakeAsioLibError(6))) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"KeepAliveSession::HandleWriteAck(): Count=%1%, SendQueue: %2% (%3% "
                                            L"Bytes), Error: %4%") %
                                 count % m_sendQueue.size() % m_queuedBytes % error.message().c_str(),
                             70);
    }
    return;
  }
  // The indexes were restarted for the new session, so counting an old completion would retire
  // entries the new one has not finished.
  if (sessionID != m_expectedSessionID) return;

  // The callbacks are taken out first and called once the counters are right.
  std::vector<SendHandler> callbacks;
  for (std::uint32_t i = start; i < start + count; ++i) {
    QueueEntry& entry = m_sendQueue[i];
    const std::uint32_t length = entry.command.GetLength();
    SendHandler& handler = isAck ? entry.ackHandler : entry.sendHandler;
    if (isAck) {
      m_unacknowledgedBytes -= length;
    } else {
      m_unwrittenBytes -= length;
    }
    if (handler) {
      callbacks.push_back(std::move(handler));
      handler = nullptr;
    }
  }
  (isAck ? m_ackIndex : m_sendIndex) += count;

  // An entry may leave only when it is both written and acknowledged. With m_sendIndex 5,
  // m_ackIndex 3 and m_handedOut 8, three entries are removed and the indexes become 2, 0 and 5,
  // still naming the same entries.
  std::uint32_t retire = std::min({m_sendIndex, m_ackIndex, m_handedOut});
  for (std::uint32_t i = 0; i < retire; ++i) {
    m_queuedBytes -= m_sendQueue.front().command.GetLength();
    m_sendQueue.pop_front();
  }
  m_sendIndex -= retire;
  m_ackIndex -= retire;
  m_handedOut -= retire;

  for (SendHandler& callback : callbacks) callback(boost::system::error_code());
  // A finished write makes room under the send limit, so this call keeps a long queue moving.
  SendQueuedCommands();
}

KeepAliveSession::QueueState KeepAliveSession::GetQueueState() const {
  // Filled by position, so the order must match the fields of QueueState.
  return QueueState{m_sendQueue.size(), m_queuedBytes,  m_unwrittenBytes, m_unacknowledgedBytes,
                    m_waitingBytes,     m_sendIndex,    m_ackIndex,       m_handedOut};
}

}  // namespace oxasiolib
