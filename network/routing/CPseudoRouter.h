#pragma once
// A session's pseudo router: when the partner is reached without a meeting
// router, the device runs the meeting control itself (CPseudoRoutingSession)
// with two connections, the loopback sender (this device's participant) and
// the relay sender (the partner's side). Commands of this device enter the
// control through the loopback sender, the partner's through the relay
// sender.
//
// Until the first Start the router queues what it is given (queue mode; it
// counts as active then). A command of this device queued then also goes to
// the partner at once through the relay sender, with its own handlers; when
// the queue is replayed it runs with none. Start replays the queue in
// arrival order; what arrives during the replay is replayed in the next pass.
// The queue holds at most kMaxQueuedCommands commands and kMaxQueuedBytes
// bytes: past that the command is refused (its handlers complete with
// AsioLib 4) and the session ends with reason 0, once.
//
// Release (the owner stops the router) ends queue mode for good and hands
// the queue back; a router released takes nothing more (Route* answer false).
//
// Threads: queue mode is atomic and read again under the queue mutex before
// an entry is appended; queued entries, and commands that find queue mode
// ended, run outside the mutex. Handlers given to the router are completed
// exactly once, posted to the I/O service where the router completes them
// itself. The meeting control reference is atomic.

#include "core/commands/CCommand.h"
#include "transport/connection/IConnection.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace oxasiolib {
class IRemoteSender;
}

namespace oxnetwork {

class CLoopbackSender;
class CPseudoRoutingSession;
class CRelaySender;
class CStreamSendHandler;
class OXSessionInformation;

class CPseudoRouter : public std::enable_shared_from_this<CPseudoRouter> {
 public:
  static constexpr std::size_t kMaxQueuedCommands = 1024;
  static constexpr std::size_t kMaxQueuedBytes = 16u * 1024u * 1024u;
  static constexpr std::int32_t kQueueCapEndReason = 0;

  struct QueueEntry {
    oxhelper::CCommand command;
    std::shared_ptr<oxasiolib::IRemoteSender> sender;
    // Received from the partner (entered through the relay sender).
    bool fromPartner = false;
  };

  // Makes the loopback and relay senders bound to the session (weakly).
  CPseudoRouter(OXSessionInformation& session, boost::asio::io_context& io);
  ~CPseudoRouter();
  CPseudoRouter(const CPseudoRouter&) = delete;
  CPseudoRouter& operator=(const CPseudoRouter&) = delete;

  // Makes the meeting control (meeting type = startValue, the session number,
  // statistics kind = mode), its commit handler, and replays the queue.
  void Start(std::int32_t sessionNumber, std::int32_t mode, std::int32_t startValue);
  // Queue mode, or a meeting control made; never once released.
  bool IsActive() const;
  // False when the router was released: the caller handles the command itself.
  bool RouteLocalCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler,
                         oxasiolib::SendHandler ackHandler);
  bool RoutePartnerCommand(const oxhelper::CCommand& command);
  // Ends queue mode for good and hands back what the queue held, in order.
  std::vector<QueueEntry> Release();

  // The commit handler's steps: hand the configuration over to the partner's
  // side (after a switch to the Router carrier), and its sent report.
  void SendConfiguration();
  void SendConfigToRouter(bool ok);
  void MeetingControlSent(std::int32_t value);

  std::shared_ptr<CPseudoRoutingSession> GetMeetingControl() const { return m_control.load(); }
  const std::shared_ptr<CLoopbackSender>& GetLoopbackSender() const { return m_loopback; }
  const std::shared_ptr<CRelaySender>& GetRelaySender() const { return m_relay; }
  std::size_t GetQueuedCount() const;

 private:
  bool Route(const oxhelper::CCommand& command, const std::shared_ptr<oxasiolib::IRemoteSender>& sender,
             oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler);
  void ExecuteCommand(const oxhelper::CCommand& command, const std::shared_ptr<oxasiolib::IRemoteSender>& sender,
                      oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler);
  void ReplayQueue();
  void PostCompletion(oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler,
                      const boost::system::error_code& error);

  boost::asio::io_context& m_io;
  const std::weak_ptr<OXSessionInformation> m_session;
  std::atomic<std::shared_ptr<CPseudoRoutingSession>> m_control;
  const std::shared_ptr<CLoopbackSender> m_loopback;
  const std::shared_ptr<CRelaySender> m_relay;
  std::atomic<bool> m_queueMode{true};
  std::atomic<bool> m_released{false};
  mutable std::mutex m_queueMutex;
  std::vector<QueueEntry> m_queue;
  std::size_t m_queuedBytes = 0;
  bool m_overCap = false;
  std::atomic<std::weak_ptr<CStreamSendHandler>> m_commitHandler;
};

}  // namespace oxnetwork
