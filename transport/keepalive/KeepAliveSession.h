#pragma once
// The reliable, ordered send channel over the device's keep-alive connection.
// Carrier commands handed to it at any time (also while no connection
// exists) stay in its send queue until the current keep-alive remote session
// has both written and acknowledged them; the queue goes out in batches
// bounded by two network settings ("KeepAliveSessionChunkSize" bytes per
// batch, "KeepAliveSessionMaxSend" bytes written but not yet completed), and
// is sent again from its head on every new keep-alive connection. Entries
// queued without keep-over-reconnect are failed (AsioLib 1) instead of being
// sent again. Completions of an older connection (another session ID) are
// ignored.
//
// The queue holds at most kMaxQueueBytes of command bodies, also while no
// connection exists: what arrives beyond that is dropped, and the number
// dropped is told in one line once the queue takes commands again. The
// carrier's send cache is what keeps a command until the peer acknowledges
// it; this queue only orders the commands, caps them and keeps them for the
// next connection, so the cap also bounds what the keep-alive connection's
// carrier holds unacknowledged.
//
// A command longer than "KeepAliveSessionMaxSend" goes alone once nothing is
// unwritten (as one longer than the chunk size does), so that it never blocks
// the queue behind it.
//
// The connection state machine is the subclass's (KeepAliveSessionOutgoing).
// All work runs on the object's strand; the public sending operations only
// post. The object is held by shared pointer; every queued step holds it.

#include "core/commands/CCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/connection/IConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

namespace oxasiolib {

class IRemoteSession;

class KeepAliveSession : public std::enable_shared_from_this<KeepAliveSession> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  struct QueueEntry {
    oxhelper::CCommand command;
    SendHandler sendHandler;
    SendHandler ackHandler;
    bool keepOverReconnect = false;
    std::int32_t key = kChannelKey;
  };
  // The counters of the queue (a snapshot taken on the strand).
  struct QueueState {
    std::size_t entries = 0;
    std::uint32_t queuedBytes = 0;
    std::uint32_t unwrittenBytes = 0;
    std::uint32_t unacknowledgedBytes = 0;
    std::uint32_t waitingBytes = 0;
    std::uint32_t sendIndex = 0;
    std::uint32_t ackIndex = 0;
    std::uint32_t handedOut = 0;
  };

  // Key of commands queued through the channel (and of copied entries).
  static constexpr std::int32_t kChannelKey = 2;
  static constexpr std::uint32_t kDefaultMaxSend = 1048576;
  static constexpr std::uint32_t kDefaultChunkSize = 262144;
  // Bytes of command bodies the queue holds at most.
  static constexpr std::uint32_t kMaxQueueBytes = 8u * 1024u * 1024u;
  // End reason of a keep-alive connection this side ends.
  static constexpr std::uint32_t kEndReason = 11;

  KeepAliveSession(const KeepAliveSession&) = delete;
  KeepAliveSession& operator=(const KeepAliveSession&) = delete;
  virtual ~KeepAliveSession();

  void SendCommand(const oxhelper::CCommand& command, bool keepOverReconnect);
  void SendCommand(oxhelper::CCommand&& command, bool keepOverReconnect);
  void SendCommands(const std::vector<oxhelper::CCommand>& commands, bool keepOverReconnect);
  void SendCommands(std::vector<oxhelper::CCommand>&& commands, bool keepOverReconnect);

  // HandleStartKeepAlive on the strand.
  void StartKeepAlive();
  // HandleStopKeepAlive on the strand, then the end (reason 11) of a live session.
  void StopKeepAlive();

  // The keep-alive server identified itself on the session.
  virtual void KeepAliveChannelInitialized(const std::shared_ptr<IRemoteSession>& session);
  virtual void HandleNewRemoteSession(const std::shared_ptr<IRemoteSession>& session);
  virtual void HandleEndRemoteSession();
  // Rebuilds the queue for a new connection and sends it from its head.
  virtual void SendCompleteQueue();
  virtual void SendQueuedCommands();
  virtual bool IsKeepAliveRunning() = 0;
  virtual void HandleStartKeepAlive();
  virtual void HandleStopKeepAlive();

  // A batch of `count` entries of the session `sessionID` was written (isAck
  // false) or acknowledged (true). On the strand.
  void HandleWriteAck(const boost::system::error_code& error, bool isAck, std::uint32_t count,
                      std::uint64_t sessionID);

  Strand& GetStrand() { return m_strand; }
  // Read on the strand (or when nothing else runs).
  QueueState GetQueueState() const;
  std::uint64_t GetExpectedSessionID() const { return m_expectedSessionID; }

 protected:
  explicit KeepAliveSession(boost::asio::io_context& io);

  std::shared_ptr<IRemoteSession> GetRemoteSession() const { return m_remoteSession.lock(); }
  // Filled by subclasses that requeue; emptied at every channel initialisation.
  std::vector<std::list<QueueEntry>>& GetRequeueLists() { return m_requeueLists; }
  boost::asio::io_context& GetIOContext() { return m_io; }
  // Runs the operation on the strand: at once when already on it, else queued.
  template <class Operation>
  void DispatchOnStrand(Operation operation);

 private:
  void Enqueue(oxhelper::CCommand&& command, bool keepOverReconnect);
  void StopKeepAliveInternal();
  void HandOver(std::vector<oxhelper::CCommand>&& batch, std::uint32_t count,
                const std::shared_ptr<IRemoteSession>& session);

  boost::asio::io_context& m_io;
  std::weak_ptr<IRemoteSession> m_remoteSession;
  std::uint64_t m_expectedSessionID = 0;
  std::deque<QueueEntry> m_sendQueue;
  std::vector<std::list<QueueEntry>> m_requeueLists;
  std::uint32_t m_queuedBytes = 0;
  std::uint32_t m_unwrittenBytes = 0;
  std::uint32_t m_unacknowledgedBytes = 0;
  std::uint32_t m_waitingBytes = 0;
  std::uint32_t m_sendIndex = 0;
  std::uint32_t m_ackIndex = 0;
  std::uint32_t m_handedOut = 0;
  // Commands dropped since the queue was last full, and their bytes.
  std::uint64_t m_droppedCommands = 0;
  std::uint64_t m_droppedBytes = 0;
  Strand m_strand;
};

template <class Operation>
void KeepAliveSession::DispatchOnStrand(Operation operation) {
  boost::asio::dispatch(m_strand, [self = shared_from_this(), operation = std::move(operation)]() mutable {
    operation();
  });
}

}  // namespace oxasiolib
