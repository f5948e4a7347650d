#pragma once
// The sending half of a session's data streams: which stream a data command
// belongs to, how missing streams are registered with the router, and how the
// streams' packets leave the device.
//
// Routing. The header stream field of a data command names its stream: 1 the
// private stream to the command's header participant (the presenter when it
// names none), 2 to 8 a standard stream slot (Misc, Screen, Audio, Video,
// Chat, File, VPN), any other value the explicit stream ID of parameter 246.
// A slot or private target without a stream sends one RegisterStream and
// queues the commands until the router confirms it; the confirmation turns
// into a DataStreamOut (a DataBucketStreamOut for parameter 110) and releases
// the queue in order. Only a confirmation that answers a registration of this
// device's still pending (IsPendingRegistration) makes a stream; the stream
// manager asks that, and the participant manager, first. A router that never
// confirms cannot make the device hold all it sends: the waiting queues and
// the streams' packet queues are charged to the session's byte budget, and
// each waiting queue holds at most kMaxWaitingBytes of serialised commands;
// past either the session ends (reason 0).
//
// Sending. One scheduler per session runs on this half's strand and takes
// packets from the active streams in batches of packetsPerBatch (one packet
// per full 512 KiB/s of the throughput measured over the last ten seconds):
// the stream served longest ago goes next, each step of priority worth 2 ms of
// waiting; paced stream types wait for the limiter; streams with flag 106
// wait while the partner's congestion mode is 1. One batch is in flight at a
// time: the next one starts when the packet near its middle has been sent;
// meanwhile only urgent streams (flag 103 and a priority above 128) may send.
// A gathering try that neither yields a packet nor drops an empty stream ends
// the batch; the limiter, a stream's retry timer or the next trigger wakes the
// scheduler again.
//
// Threads: OutgoingOXCommand from any thread; confirmations from the
// session's command handling; the scheduler on the strand; a stream's own work
// on its strand. Locks: privateMutex before streamsMutex, never the reverse;
// the pending-registration and registration-record mutexes alone; activeMutex
// before a stream's own guard. Registration requests, the private-stream
// callback, the participant manager and the session's end are reached only
// after the tables' mutexes are released; handing a command to a stream only
// posts work to it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/streams/DataStreamOut.h"
#include "network/streams/GetOutgoingPacketResult.h"
#include "network/streams/LimitedStreams.h"

namespace oxnetwork {

class OXSessionInformation;

// What the stream manager and its sending half share: this device's
// participant in the session, the session's stream key and whether this
// device's own participant is being removed. Each is published whole.
struct StreamManagerShared {
  std::atomic<std::uint64_t> ownParticipant{0};
  std::atomic<std::shared_ptr<const std::vector<std::uint8_t>>> streamKey{
      std::make_shared<const std::vector<std::uint8_t>>()};
  std::atomic<bool> terminating{false};
  // Set while the own leave, held until the streams' packets had been sent,
  // is sent after all.
  std::atomic<bool> heldLeaveGoes{false};

  oxhelper::ParticipantIdentifier GetOwnParticipant() const {
    const std::uint64_t value = ownParticipant.load();
    return oxhelper::ParticipantIdentifier(static_cast<std::int32_t>(value & 0xFFFFFFFFu),
                                           static_cast<std::int32_t>(value >> 32));
  }
  void SetOwnParticipant(const oxhelper::ParticipantIdentifier& participant) {
    ownParticipant.store(participant.ToUInt64());
  }
};

class StreamManagerOutgoing : public std::enable_shared_from_this<StreamManagerOutgoing> {
 public:
  using GetOutgoingPacketResult = StreamManagerInternals::GetOutgoingPacketResult;
  using StreamPtr = std::shared_ptr<DataStreamOut>;
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

  static constexpr std::size_t kSlotCount = 9;
  static constexpr std::uint32_t kPrivateSlot = 1;
  static constexpr std::uint32_t kFirstStandardSlot = 2;
  static constexpr std::uint32_t kLastStandardSlot = 8;
  static constexpr std::uint32_t kChatSlot = 6;
  // What one registration's waiting queue may hold, in serialised bytes.
  static constexpr std::uint64_t kMaxWaitingBytes = 16u * 1024u * 1024u;
  // Microseconds of waiting that one step of priority is worth.
  static constexpr std::int64_t kPriorityStepMicroseconds = 2000;
  // Seconds of throughput samples that size a batch.
  static constexpr std::size_t kSampleSeconds = 10;
  static constexpr unsigned kBytesPerBatchPacketShift = 19;  // 512 KiB/s per packet
  static constexpr std::uint16_t kCmdCongestionControl = 62;
  static constexpr std::uint8_t kLimitStateType = 2;
  static constexpr std::uint8_t kLimitStateClass = 9;
  static constexpr std::uint8_t kMeetingClass = 6;
  static constexpr std::uint8_t kRegisterStreamType = 1;
  static constexpr std::uint8_t kCloseStreamType = 2;
  static constexpr std::int32_t kCommitResend = 4;

  // One standard stream slot.
  struct StandardStream {
    std::int32_t type = 0;
    std::uint8_t priority = 128;
    std::uint8_t flag102 = 0;
    std::uint8_t flag103 = 0;
    std::uint32_t streamId = 0;
    std::int32_t registrationId = 0;
    std::int32_t selector = 0;
    std::uint64_t features = 0;
    std::deque<CommandPtr> queue;
    std::uint64_t queuedBytes = 0;
  };

  // The private stream to one target.
  struct PrivateStream {
    std::uint32_t streamId = 0;
    std::int32_t registrationId = 0;
    std::deque<CommandPtr> queue;
    std::uint64_t queuedBytes = 0;
  };

  // What a RegisterStream request asked for beyond its parameters.
  struct RegistrationRecord {
    std::int32_t processTypes = 0;  // parameter 243
    bool adaptive = false;          // parameter 109
  };

  // `timers` the retry timers of the bucket streams (the process default when empty).
  static std::shared_ptr<StreamManagerOutgoing> Create(const std::shared_ptr<OXSessionInformation>& session,
                                                       std::shared_ptr<StreamManagerShared> shared,
                                                       boost::asio::io_context& io,
                                                       const oxhelper::DeadlineTimerFactory& timers = {});
  StreamManagerOutgoing(const StreamManagerOutgoing&) = delete;
  StreamManagerOutgoing& operator=(const StreamManagerOutgoing&) = delete;
  ~StreamManagerOutgoing();

  // ---- registry --------------------------------------------------------------
  void OutgoingOXCommand(const CommandPtr& command);
  // The router's confirmation of one of this device's registrations: the new
  // stream, or none (an ID already known, no reply-to). Adds 108 for a
  // standard slot and removes 250 when it matched.
  StreamPtr StreamRegistered(oxhelper::BCommand& confirmation, const std::vector<std::uint8_t>& key);
  // Whether a registration request with this command ID went out and was not answered yet.
  bool IsPendingRegistration(std::int32_t commandId) const;
  // The stream that the confirmation would make, as the participant manager
  // keeps it (the standard slot it fills, the reply-to cleared when it
  // answers a slot's or a private stream's request); nothing is changed.
  oxhelper::DataStream Describe(const oxhelper::BCommand& confirmation) const;
  void RememberRegistration(const oxhelper::BCommand& request);
  // Requests the Chat slot's stream (sessions of kind 1, 9 and 10).
  void RegisterChatStream();
  void RemoveStream(std::uint32_t streamId);
  void SubscriberChanged(std::uint32_t streamId, const oxhelper::ParticipantIdentifier& subscriber, bool subscribed);
  // True when the close command may leave now; else it is sent once the
  // stream's data is out.
  bool CloseStream(std::uint32_t streamId, bool atOnce, const oxhelper::BCommand& command);
  // The standard slot of the stream, 0 for none.
  std::uint32_t GetStandardStreamIndex(std::uint32_t streamId) const;
  void CloseScreenStreams();
  void CloseStreamsByMask(std::uint32_t mask);
  void UpdateProcessType(std::uint32_t processType);
  void RefreshSubscribers();

  // ---- scheduler -------------------------------------------------------------
  void PostSendData(const StreamPtr& stream, const CommandPtr& command);
  void ActivateStream(const StreamPtr& stream);
  void TriggerSend();
  void ReceivedCmdCongestionControl(const oxhelper::CCommand& command);
  void ReceivedCmdDataBucketStreamAck(const oxhelper::CCommand& command);
  void ReceivedCommitControl(const oxhelper::BCommand& command);
  // A participant was added: the metrics observer's; this system has none.
  void NotifyParticipantAdded(const oxhelper::BCommand& command);

  LimitedStreams& GetLimiter() const { return *m_limiter; }

  // ---- state, for tests and statistics ---------------------------------------------
  StreamPtr FindStream(std::uint32_t streamId) const;
  std::int32_t GetPacketsPerBatch() const { return m_packetsPerBatch.load(); }
  std::int32_t GetCongestionMode() const { return m_congestionMode.load(); }
  bool IsBatchInFlight() const { return m_sendingStarted.load(); }
  std::size_t GetActiveStreamCount() const;
  // Runs `then` once what the streams were given before has been sent by
  // the session's sender (its sends reported), at the latest after
  // kWhenSentLimitMs. Any thread; `then` runs on the outgoing strand. From
  // the first call on, every packet reports its send (the session ends).
  static constexpr std::uint32_t kWhenSentLimitMs = 3000;
  void WhenSent(std::function<void()> then);

  // Commands waiting for the slot's or the target's registration.
  std::size_t GetWaitingCount(std::uint32_t slot) const;
  std::size_t GetPrivateWaitingCount(const oxhelper::ParticipantIdentifier& target) const;

 private:
  StreamManagerOutgoing(const std::shared_ptr<OXSessionInformation>& session, std::shared_ptr<StreamManagerShared> shared,
                        boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers);

  // Ordered by the stream object; served by the time stamps.
  using ActiveSet = std::set<StreamPtr>;
  struct Sample {
    std::uint64_t second = 0;
    std::uint64_t bytes = 0;
  };
  enum class Queued { kNo, kYes, kOverCap, kOverBudget };

  std::uint32_t SessionIdForLog() const;
  // 0 with the command queued (or dropped), else the stream ID.
  std::uint32_t GetStandardStreamID(const CommandPtr& command, std::uint32_t slot);
  std::uint32_t GetPrivateStreamID(const CommandPtr& command);
  // Builds the slot's registration and stores its command ID; under streamsMutex.
  std::shared_ptr<oxhelper::BCommand> BuildRegisterStreamCommandLocked(std::uint32_t slot);
  static std::shared_ptr<oxhelper::BCommand> BuildPrivateRegisterStreamCommand(
      const oxhelper::ParticipantIdentifier& target, std::int32_t commandId);
  void PrivateStreamRegistered(const oxhelper::ParticipantIdentifier& target, std::uint32_t streamId);
  void AddStream(const StreamPtr& stream, oxhelper::BCommand& confirmation);
  void SendMeetingCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  void SendCloseStream(std::uint32_t streamId);
  // Logs and ends the session once, for a queue past its cap.
  void EndForWaitingQueue(std::int32_t registrationId);
  // Logs and ends the session once, for queues past the session's budget.
  void EndForBudget();
  void EndForQueued(Queued queued, std::int32_t registrationId);
  // Under the entry's table mutex.
  template <class Entry>
  Queued Enqueue(Entry& entry, const CommandPtr& command);
  // Under the entry's table mutex: its queue goes to the stream.
  template <class Entry>
  void ReleaseWaiting(Entry& entry, const StreamPtr& stream);
  // Charges the stream's packet queue; past the budget the session ends.
  void ChargeQueue(const StreamPtr& stream);
  // The stream left the table: its queue's charge goes.
  void ReleaseCharge(const StreamPtr& stream);
  // Changes the waiting queues' charge (under their mutex); false past the budget.
  bool ChargeWaiting(std::int64_t change);

  void SendData(const StreamPtr& stream, const CommandPtr& command);
  void SendDataInternal();
  bool GetOutgoingPacket(GetOutgoingPacketResult& result, bool urgentOnly);
  StreamPtr SelectNextStream(bool urgentOnly, std::uint64_t& waitTime);
  void AccountSentBytes(std::uint32_t bytes);
  void SendLimitState();
  void ScheduleStreamRetry(const StreamPtr& stream, std::int64_t delayMicroseconds);
  void OnPacketSent(const GetOutgoingPacketResult::SendCallback& callback, bool continueBatch,
                    const boost::system::error_code& error);
  void RemoveActive(const StreamPtr& stream);
  // The stream left the table: out of the active set for good, its charge released.
  void StreamLeft(const StreamPtr& stream);
  // On the strand: the limit of the WhenSent calls waiting now.
  void ArmWhenSentLimit();
  // On the strand: runs the WhenSent calls when no stream has data left and
  // no packet's send is outstanding, or when `limit`.
  void RunWhenSent(bool limit);
  std::vector<StreamPtr> CopyStreams() const;
  static std::uint64_t NowMicroseconds();

  const std::weak_ptr<OXSessionInformation> m_session;
  const std::shared_ptr<StreamManagerShared> m_shared;
  boost::asio::io_context& m_io;
  const oxhelper::DeadlineTimerFactory m_timers;
  std::shared_ptr<LimitedStreams> m_limiter;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;

  mutable std::mutex m_streamsMutex;
  std::map<std::uint32_t, StreamPtr> m_streams;
  std::array<StandardStream, kSlotCount> m_standardStreams;

  mutable std::mutex m_privateMutex;
  std::map<oxhelper::ParticipantIdentifier, PrivateStream> m_privateStreams;

  mutable std::mutex m_pendingMutex;
  std::map<std::int32_t, std::function<void(std::uint32_t)>> m_pendingRegistrations;

  mutable std::mutex m_registrationsMutex;
  std::map<std::int32_t, RegistrationRecord> m_registrations;

  mutable std::mutex m_activeMutex;
  ActiveSet m_activeStreams;

  // On the strand.
  std::deque<Sample> m_samples;
  std::atomic<bool> m_sendingStarted{false};
  std::atomic<std::int32_t> m_packetsPerBatch{1};
  std::atomic<std::int32_t> m_congestionMode{2};
  std::atomic<bool> m_endedForQueue{false};
  // On the strand: the WhenSent calls and their limit.
  std::vector<std::function<void()>> m_whenSent;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_whenSentTimer;
  // On the strand: packets handed to the session's sender with a completion
  // that has not run yet. Before a WhenSent only the batch's mark and packets
  // with a send callback get one; the sender keeps the order, so the mark's
  // send covers the packets before it.
  std::uint64_t m_packetsInFlight = 0;
  std::atomic<bool> m_everySendReports{false};
};

}  // namespace oxnetwork
