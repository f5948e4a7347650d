#pragma once
// The stream manager of a session: owns the receiving half of its data
// streams (StreamManagerIncoming, whose completed commands go to this
// member's Dispatch) and the sending half (StreamManagerOutgoing, which owns
// the stream limiter), and speaks the meeting-command protocol (class 6) by
// which streams, participants and subscriptions are negotiated with the
// router:
//
//   received: 1 stream registered, 2 stream unregistered, 3 stream
//             subscribed, 4 participant added, 5 participant removed, 9 end of
//             session, 15 notice for the GUI, 20 stream limits;
//   sent:     every meeting command names this device's participant in
//             parameter 1; a CloseStream waits for its stream's data; once
//             this device's own removal went out nothing more leaves.
//
// Initialize connects three slots, tracked by the session record: a filter on
// the meeting-command receiver (Received_MeetingCommand) and a filter and an
// observer on the meeting-command sender. The participant manager (the
// record's persistent one) answers each change with 2 when it applied it; a
// received command travels on to the receiver's own handler exactly then.
//
// A registered stream is made only on the manager's yes (it owns the caps of
// the session's tables), and one of this device's only when the
// confirmation answers a registration request still pending; each direction
// keeps at most StreamIdMemory::kMaxLiveStreams streams. Every stream of the
// session enciphers under one key, the IV set per packet from (counter,
// stream ID): the manager remembers every stream ID used under the key, in
// both directions (StreamIdMemory), and a registration or confirmation that
// would use one again ends the session (reason 0), as does that memory past
// its bound or the session's byte budget.
//
// Threads: the slots run on the caller's thread. This device's participant,
// the stream key and the terminating flag are published atomically, so that
// both halves read them from any thread.

#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/DeadlineTimer.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/StreamIdMemory.h"
#include "network/streams/StreamManagerIncoming.h"
#include "network/streams/StreamManagerOutgoing.h"

namespace oxnetwork {

class IPersistentParticipantManager;

// Where the manager's halves run: the I/O service (the process's shared one
// when null) and the timers of the bucket streams and the limiter.
struct StreamManagerEnvironment {
  boost::asio::io_context* io = nullptr;
  oxhelper::DeadlineTimerFactory timers;
};

class CStreamManager : public IStreamManager {
 public:
  static constexpr std::uint8_t kMeetingClass = 6;
  static constexpr std::uint8_t kGuiNoticeType = 20;
  static constexpr std::uint8_t kGuiNoticeClass = 2;
  static constexpr std::uint32_t kGuiProcess = 2;
  static constexpr std::size_t kLoggedKeyBytes = 10;
  // The ranges of used stream IDs a session may make (a router that numbers
  // its streams in order makes one).
  static constexpr std::size_t kMaxStreamIdRanges = 16384;

  explicit CStreamManager(OXSessionInformation& session, StreamManagerEnvironment environment = {});
  ~CStreamManager() override;

  void Initialize() override;

  // ---- IStreamManager ------------------------------------------------------
  void JoinMeeting(const MeetingParticipantRecord& participant, const oxhelper::CByteArrayWrapper& joinSettings,
                   const std::vector<std::uint8_t>& key, std::int32_t joinMode) override;
  void UpdateProcessType(std::uint32_t processType) override;
  void RefreshSubscribers() override;
  void OutgoingOXCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void WhenSent(std::function<void()> then) override;
  void HandleCommit(oxhelper::BCommand& command) override;
  void HandleCongestionControl(const oxhelper::CCommand& command) override;
  void HandleBucketStreamAck(const oxhelper::CCommand& command) override;
  void ApplyStreamLimits(const std::wstring& configuration, bool sendToPartner) override;
  void PostIncomingStreamCommand(const oxhelper::CCommand& command) override;

  // ---- the three slots -----------------------------------------------------
  // True consumes the received command.
  bool Received_MeetingCommand(oxhelper::BCommand& command);
  // True consumes the outgoing command (it is not sent).
  bool FilterOutgoingMeetingCommand(oxhelper::BCommand& command);
  void StampOutgoingMeetingCommand(oxhelper::BCommand& command);

  oxhelper::ParticipantIdentifier GetOwnParticipant() const { return m_shared->GetOwnParticipant(); }
  bool IsTerminating() const { return m_shared->terminating.load(); }
  StreamManagerOutgoing& GetOutgoing() const { return *m_outgoing; }
  StreamManagerIncoming& GetIncoming() const { return *m_incoming; }
  const StreamIdMemory& GetStreamIds() const { return m_ids; }
  // Confirmations of this device's streams that answered no pending registration.
  std::uint64_t GetUnrequestedConfirmations() const { return m_unrequestedConfirmations.load(); }

 private:
  std::uint32_t SessionIdForLog() const;
  IPersistentParticipantManager* Manager() const;
  // The manager's answer, 1 (not applied) without a manager.
  template <class Operation>
  std::int32_t AskManager(const oxhelper::BCommand& command, Operation operation) const;

  bool StreamRegistered(oxhelper::BCommand& command);
  bool PartnerStreamRegistered(oxhelper::BCommand& command);
  bool OwnStreamRegistered(oxhelper::BCommand& command);
  // Claims the ID for a stream of the direction; false when it is refused (a
  // reuse ends the session).
  bool ClaimStreamId(std::uint32_t streamId, StreamIdMemory::Direction direction);
  // Asks the participant manager to add the stream; on its no the claim is
  // taken back and false returned.
  bool AddedByManager(const oxhelper::BCommand& command, const oxhelper::DataStream& description,
                      StreamIdMemory::Direction direction);
  // States what the ID memory holds to the session's budget; past the budget
  // or kMaxStreamIdRanges the session ends.
  void ChargeStreamIds();
  // Logs the line (400) and ends the session (reason 0), once.
  void EndForStreams(const boost::wformat& line);
  void AutoSubscribeStream(const oxhelper::DataStream& stream);
  bool StreamUnregistered(oxhelper::BCommand& command);
  bool StreamSubscribed(oxhelper::BCommand& command);
  bool ParticipantAdded(oxhelper::BCommand& command, bool flag);
  bool ParticipantRemoved(oxhelper::BCommand& command);
  void ReceivedEndSession(const oxhelper::BCommand& command);
  void ForwardToGUI(const oxhelper::BCommand& command);
  std::vector<std::uint8_t> StreamKey() const;
  // This device's participant in the meeting, set from the session when no join set it.
  oxhelper::ParticipantIdentifier OwnParticipant();
  // Whether the meeting command is this device's own leave (type 5).
  bool IsOwnLeave(const oxhelper::BCommand& command);

  const std::shared_ptr<StreamManagerShared> m_shared;
  std::shared_ptr<StreamManagerIncoming> m_incoming;
  std::shared_ptr<StreamManagerOutgoing> m_outgoing;
  StreamIdMemory m_ids;
  std::atomic<std::uint64_t> m_unrequestedConfirmations{0};
  std::atomic<bool> m_endedForStreams{false};
  boost::signals2::scoped_connection m_receivedConnection;
  boost::signals2::scoped_connection m_filterConnection;
  boost::signals2::scoped_connection m_stampConnection;
};

}  // namespace oxnetwork
