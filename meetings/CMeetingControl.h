#pragma once
// The authority of one meeting at the router its participants connect to.
// Every participant reaches it over a connection (one connection may carry
// several participants) and sends it meeting commands wrapped in
// CMD_MEETING_CONTROL (57). The control keeps the participants, the
// connections with one command sender each, the meeting's streams, a
// participant history and a participant limit; it admits and removes
// participants, applies role and meeting-type changes, hands rights, settings
// and participant changes to its message processors, relays every other
// meeting command to its addressee, relays stream data to the stream it names,
// and ends the meeting.
//
// Control states: 0 the control is the meeting's authority; 1 a hand-over to
// a router has started (handled like 0); 3 another meeting control is taking
// the meeting over: ordinary commands and stream data are queued (nothing
// drains the queue here), only replays (Synchronisation) and the other
// control's own commands are handled, and nothing is sent point to point.
//
// Bounds against what peers fill: at most kMaxParticipants participants,
// kMaxStreams streams, kMaxHistoryRecords history records (the oldest record
// of an absent participant makes room) and kMaxPendingEntries queued commands;
// each refusal writes a level-300 line.
//
// A command whose Source names a participant admitted over another connection
// is dropped (outside state 3): no connection speaks for another's participant.
//
// An owner may keep a connection from speaking for the whole meeting
// (SpeaksForTheMeeting; the router-side control lets every connection, as
// the device's own router lets its own participant's). Such a connection acts
// only for the participants it carries: it closes only their streams,
// changes only their subscriptions, removes only them and changes no roles
// (outside state 3, as the check of Source above); a participant it joins
// comes without the organizer role it names (the meeting's own makes
// organizers, by a role change). And as each
// admission is answered with every participant and every stream, it joins at
// most kMaxAdmissionsPerPeer participants over the control's life and holds
// at most kMaxStreamsPerPeer streams at once. Each refusal writes a
// level-300 line.
//
// Threads: one mutex guards all state; commands arrive on any I/O thread.
// Message processors, the broadcaster and the streams are called with it held
// (a stream reaches the control only through the broadcaster it is handed);
// sends to connections are made under it too, since they only queue. The
// owner's hooks (commit handler, OnParticipantBecameOrganizer, the removal
// listener), the connections' DisconnectAndEndSession and the completion
// handlers (always posted to the I/O service) run after the mutex is
// released, and a stream's data relay runs outside it. GetConnectionText is
// called with the mutex held and must not call the control.
//
// The end-meeting timer holds the control weakly: a control its owner dropped
// ends nothing.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/MeetingError.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/IMessageSendingStrategyFactory.h"
#include "meetings/IParticipantRepository.h"
#include "meetings/ISenderToParticipant.h"
#include "transport/connection/IConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxhelper {
class MeetingChangeRoleMessage;
}

namespace oxasiolib {

class CParticipantRouter;
class IParticipantRouterFactory;
class IPrioritizedSender;
class IPrioritizedSenderFactory;
class IRemoteSender;
class IStream;
class IStreamCommitHandler;
class IStreamFactory;
class IStreamReaderFactory;
class IStreamWriterFactory;
class MeetingCommandBroadcaster;
class PrioritizedCommandFactory;

// What the control remembers of a participant that ever joined.
struct MeetingHistoryRecord {
  oxhelper::ParticipantIdentifier identifier;
  std::int32_t roles = 0;          // at join, updated by role changes and at leave
  std::wstring connectionText;     // GetConnectionText at join and again at leave
  std::int32_t joined = 0;         // seconds from the control's creation
  std::int32_t left = 0;           // seconds from the control's creation; 0 until a leave
  bool removedByControl = false;   // the last leave was an explicit removal
};

class CMeetingControl : public ISenderToParticipant,
                        public std::enable_shared_from_this<CMeetingControl>,
                        public IParticipantRepository {
 public:
  // Told the identifier of every removed participant.
  using RemovalListener = std::function<void(const oxhelper::ParticipantIdentifier&)>;

  static constexpr std::size_t kMaxParticipants = 1024;
  static constexpr std::size_t kMaxStreams = 4096;
  static constexpr std::size_t kMaxHistoryRecords = 4096;
  static constexpr std::size_t kMaxPendingEntries = 1024;
  // For a connection that does not speak for the meeting.
  static constexpr std::size_t kMaxAdmissionsPerPeer = 16;
  static constexpr std::size_t kMaxStreamsPerPeer = 256;
  // Seconds from the loss of the last organizer's connection to the end of the meeting.
  static constexpr long kEndMeetingSeconds = 600;

  // Removal reasons (remove-participant parameter 102, DisconnectAndEndSession).
  static constexpr std::int32_t kReasonConnectionLost = 0;
  static constexpr std::int32_t kReasonLeft = 1;
  static constexpr std::int32_t kReasonLimit = 18;
  static constexpr std::int32_t kReasonMeetingEnded = 20;
  static constexpr std::int32_t kReasonMeetingTimedOut = 21;
  static constexpr std::int32_t kReasonRemovedByOther = 23;

  // End-session codes (type 9, parameter 100).
  static constexpr std::int32_t kEndByRequest = 1;
  static constexpr std::int32_t kEndByTimer = 2;
  static constexpr std::int32_t kEndLimit = 3;

  // The three factories are owned by the control. Timers are made by the
  // factory given (the process-wide default when empty) on the I/O service,
  // to which completions are posted as well.
  CMeetingControl(std::int32_t meetingType, std::int32_t controlState, std::int32_t sessionNumber,
                  std::shared_ptr<IStreamWriterFactory> writerFactory,
                  std::shared_ptr<IStreamReaderFactory> readerFactory,
                  std::shared_ptr<IParticipantRouterFactory> participantFactory,
                  std::shared_ptr<PrioritizedCommandFactory> commandFactory, std::int32_t statisticsKind,
                  std::unique_ptr<IMessageSendingStrategyFactory> processorFactory,
                  std::unique_ptr<IStreamFactory> streamFactory,
                  std::unique_ptr<IPrioritizedSenderFactory> senderFactory, RemovalListener removalListener,
                  boost::asio::io_context& io, oxhelper::DeadlineTimerFactory timers = {});
  CMeetingControl(const CMeetingControl&) = delete;
  CMeetingControl& operator=(const CMeetingControl&) = delete;
  ~CMeetingControl() override;

  // ISenderToParticipant and IParticipantRepository: called by the message
  // processors with the control's mutex held already.
  void SendToAll(const oxhelper::BCommand& command) override;
  void SendToParticipant(const std::shared_ptr<IRemoteSender>& connection, const oxhelper::BCommand& command) override;
  std::shared_ptr<CParticipantRouter> GetParticipant(const oxhelper::ParticipantIdentifier& identifier) override;
  std::int32_t GetControlState() const override;

  // A CMD_MEETING_CONTROL from the connection. The peer-control connection
  // takes commands of another meeting control (none: they are logged and
  // dropped); a replayed command is neither queued nor forwarded. The two
  // handlers are posted with success after a handled command; a denied,
  // unparsable, queued or forwarded command never completes them.
  void CmdMeetingControl(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSender>& connection,
                         const std::shared_ptr<IRemoteSender>& peerControl, bool replay, SendHandler sendHandler,
                         SendHandler ackHandler);
  // Stream data (107, 118) from the connection, relayed to the stream it
  // names, which completes the handlers; queued in state 3.
  void CmdDataStream(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSender>& connection, bool replay,
                     SendHandler sendHandler, SendHandler ackHandler);
  // The same for bucket stream data (116, 119).
  void CmdBucketDataStream(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSender>& connection,
                           bool replay, SendHandler sendHandler, SendHandler ackHandler);

  // A text describing the connection's carrier; empty for an empty connection.
  virtual std::wstring GetConnectionText(const std::shared_ptr<IRemoteSender>& connection) = 0;
  virtual bool IsConnectionAllowed(const std::shared_ptr<IRemoteSender>& connection);
  virtual void SetControlState(std::int32_t state);
  // A role change made the participant an organizer. Called after the mutex is released.
  virtual void OnParticipantBecameOrganizer(const std::shared_ptr<CParticipantRouter>& participant);
  // Whether the connection may act for participants of other connections
  // (above); true here. Called with the mutex held: must not call the control.
  virtual bool SpeaksForTheMeeting(const std::shared_ptr<IRemoteSender>& connection) const;

  // The four message processors for the current meeting type, replacing any made before.
  void CreateMessageProcessors();
  // Every stream replays its registration and subscriptions to the connection.
  void SynchroniseStreams(const std::shared_ptr<IRemoteSender>& connection);
  // The settings, default-rights and custom-rights processors, in this order,
  // replay their state to the connection.
  void SynchroniseProcessors(const std::shared_ptr<IRemoteSender>& connection);
  // A leave in the history for every present participant (flag: an explicit removal).
  void UpdateAllParticipantStatistics(bool flag);
  void SetCommitHandler(std::shared_ptr<IStreamCommitHandler> handler);
  // Cached streams stop caching once the meeting has exactly two participants.
  void SetLocalRouter(bool localRouter);
  // The participant limit; 0, the value at construction, is none.
  void SetMaximumParticipants(std::uint32_t maximum);

  std::uint32_t GetPeakParticipantCount() const;
  std::int32_t GetSecondsToPeak() const;
  // A copy, in identifier order.
  std::vector<MeetingHistoryRecord> GetParticipantHistory() const;
  std::uint32_t GetLimitActions() const;
  std::uint32_t GetCountedParticipants() const;
  std::int32_t GetStatisticsKind() const { return m_statisticsKind; }
  std::int32_t GetSessionNumber() const { return m_sessionNumber; }
  std::int32_t GetMeetingType() const;
  std::uint64_t GetInstanceNumber() const { return m_instance; }
  std::size_t GetPendingCount() const;

  // Lookups; each takes the mutex.
  bool HasParticipant(const oxhelper::ParticipantIdentifier& identifier) const;
  std::vector<std::shared_ptr<CParticipantRouter>> GetAllParticipants() const;
  std::shared_ptr<IRemoteSender> GetParticipantConnection(const oxhelper::ParticipantIdentifier& identifier) const;
  bool IsKnownConnection(const std::shared_ptr<IRemoteSender>& connection) const;
  std::vector<std::uint32_t> GetStreamIds() const;
  // Sends the carrier command once to every connection that carries an
  // organizer; the number of connections.
  std::size_t SendToOrganizers(const oxhelper::CCommand& command);

 private:
  struct PendingEntry {
    oxhelper::CCommand command;
    std::weak_ptr<IRemoteSender> connection;
    SendHandler sendHandler;
    SendHandler ackHandler;
  };
  using Lock = std::unique_lock<std::mutex>;

  // Every private helper below expects the mutex held.
  void Dispatch(const oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection);
  bool IsSpokenForByAnother(const oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection);
  bool SendMeetingCommand(oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection,
                          std::int32_t error);
  // Error set, wrapped and sent whatever the control state.
  void SendAnswer(oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection, std::int32_t error);
  void Received_UnknownMeetingCommand(oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection);
  void Received_MeetingChangeRole(const oxhelper::MeetingChangeRoleMessage& message,
                                  const std::shared_ptr<IRemoteSender>& connection);
  void Received_MeetingChangeMeetingType(const oxhelper::BCommand& command,
                                         const std::shared_ptr<IRemoteSender>& connection);
  void Received_MeetingEndSession(const std::shared_ptr<IRemoteSender>& connection);
  template <class Message, class Processor>
  void Process(const oxhelper::BCommand& command, Processor& processor);

  void Received_MeetingRegisterStream(oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection);
  void Received_MeetingCloseStream(const oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection);
  // Whether a connection that does not speak for the meeting acts for a
  // participant of another connection (a level-300 line when it does).
  bool ActsForAnother(const std::shared_ptr<IRemoteSender>& connection, const oxhelper::ParticipantIdentifier& other,
                      const wchar_t* what);
  // The streams whose source arrived over the connection.
  std::size_t CountStreamsOf(const std::shared_ptr<IRemoteSender>& connection) const;
  void Received_MeetingSubscribeStream(oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection);
  void CloseStream(std::uint32_t streamId, const oxhelper::ParticipantIdentifier& participant);
  std::int32_t AddSubscriber(const std::shared_ptr<IStream>& stream, const std::shared_ptr<IRemoteSender>& connection,
                             const oxhelper::ParticipantIdentifier& subscriber,
                             const oxhelper::ParticipantIdentifier& source);
  std::int32_t RemoveSubscriber(const std::shared_ptr<IStream>& stream,
                                const std::shared_ptr<IRemoteSender>& connection,
                                const oxhelper::ParticipantIdentifier& subscriber,
                                const oxhelper::ParticipantIdentifier& source);
  std::shared_ptr<IStream> GetStream(std::uint32_t streamId) const;
  void RelayData(const oxhelper::CCommand& command, const std::shared_ptr<IRemoteSender>& connection, bool replay,
                 SendHandler sendHandler, SendHandler ackHandler);

  void Received_MeetingAddParticipant(const oxhelper::BCommand& command,
                                      const std::shared_ptr<IRemoteSender>& connection);
  void AddParticipant(const oxhelper::BCommand& command, const std::shared_ptr<IRemoteSender>& connection);
  // End-session code 3 to the connection, then its DisconnectAndEndSession(18).
  void RefuseParticipant(const std::shared_ptr<IRemoteSender>& connection);
  void Received_MeetingRemoveParticipant(const oxhelper::BCommand& command,
                                         const std::shared_ptr<IRemoteSender>& connection);
  void Received_MeetingPRRemovePartner(const std::shared_ptr<IRemoteSender>& connection);
  void RemoveParticipant(const std::shared_ptr<CParticipantRouter>& participant, bool explicitly,
                         std::int32_t reason, bool endMeeting);
  void RemoveSomeParticipants(std::uint32_t count);
  void EndMeeting(bool byRequest);
  void EndMeetingTimer(const boost::system::error_code& result, std::uint64_t wait);
  void StartEndMeetingTimer();
  void CancelEndMeetingTimer();
  void ReportParticipantLimit();
  bool IsLastOrganizer(const CParticipantRouter& participant) const;
  void StopStreamCaching();
  std::shared_ptr<CParticipantRouter> CreateParticipantRecord(const oxhelper::BCommand& command,
                                                              const std::shared_ptr<IRemoteSender>& connection);
  // Takes the connection out of the list, the senders and the broadcaster
  // when no participant of the table arrived over it.
  void ForgetConnectionIfUnused(const std::shared_ptr<IRemoteSender>& connection,
                                const std::shared_ptr<IPrioritizedSender>& sender);
  void RecordParticipantJoined(const CParticipantRouter& participant);
  void RecordParticipantLeft(const CParticipantRouter& participant, bool explicitly);
  MeetingHistoryRecord& HistoryRecord(const oxhelper::ParticipantIdentifier& id);
  std::int32_t SecondsSinceCreation() const;

  std::shared_ptr<CParticipantRouter> FindParticipantByConnection(
      const std::shared_ptr<IRemoteSender>& connection) const;
  oxhelper::ParticipantIdentifier FindParticipantIdByConnection(
      const std::shared_ptr<IRemoteSender>& connection) const;
  std::shared_ptr<IPrioritizedSender> FindPrioritizedSender(const std::shared_ptr<IRemoteSender>& connection) const;
  std::shared_ptr<IPrioritizedSender> GetParticipantCommandSender(const oxhelper::ParticipantIdentifier& id) const;
  std::shared_ptr<IRemoteSender> ConnectionOf(const oxhelper::ParticipantIdentifier& id) const;
  bool KnownConnection(const std::shared_ptr<IRemoteSender>& connection) const;
  std::size_t SendToOrganizersLocked(const oxhelper::CCommand& command);
  bool Notify() const;

  // Runs what was collected to run after the mutex, after releasing it.
  void Release(Lock& lock);
  void Post(SendHandler handler, const boost::system::error_code& error);

  const std::uint64_t m_instance;
  const std::int32_t m_sessionNumber;
  const std::int32_t m_statisticsKind;
  boost::asio::io_context& m_io;

  mutable std::mutex m_mutex;
  std::int32_t m_meetingType;
  std::atomic<std::int32_t> m_controlState;
  std::map<std::uint32_t, std::shared_ptr<IStream>> m_streams;
  std::vector<std::weak_ptr<IRemoteSender>> m_connections;
  std::vector<std::shared_ptr<IPrioritizedSender>> m_senders;
  std::map<oxhelper::ParticipantIdentifier, std::shared_ptr<CParticipantRouter>> m_participants;
  std::shared_ptr<MeetingCommandBroadcaster> m_broadcaster;
  std::uint32_t m_lastStreamId = 0;
  const std::shared_ptr<IStreamWriterFactory> m_writerFactory;
  const std::shared_ptr<IStreamReaderFactory> m_readerFactory;
  const std::shared_ptr<IParticipantRouterFactory> m_participantFactory;
  const std::shared_ptr<PrioritizedCommandFactory> m_commandFactory;
  std::uint32_t m_peak = 0;
  std::int32_t m_secondsToPeak = 0;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_endMeetingTimer;
  std::uint64_t m_timerWait = 0;  // number of the latest start or cancel
  std::uint32_t m_maximumParticipants = 0;
  std::uint32_t m_countedParticipants = 0;
  oxhelper::ParticipantIdentifier m_rememberedOrganizer;
  std::map<oxhelper::ParticipantIdentifier, MeetingHistoryRecord> m_history;
  std::uint32_t m_limitActions = 0;
  const std::int64_t m_creationSeconds;
  std::deque<PendingEntry> m_pending;
  bool m_localRouter = false;
  std::shared_ptr<IStreamCommitHandler> m_commitHandler;
  std::uint32_t m_unreportedRemovals = 0;
  std::uint32_t m_unreportedRefusals = 0;
  const std::unique_ptr<IMessageSendingStrategyFactory> m_processorFactory;
  const std::unique_ptr<IStreamFactory> m_streamFactory;
  const std::unique_ptr<IPrioritizedSenderFactory> m_senderFactory;
  const RemovalListener m_removalListener;
  IMessageSendingStrategyFactory::Processor<oxhelper::MeetingSetDefaultRightsMessage> m_defaultRights;
  IMessageSendingStrategyFactory::Processor<oxhelper::MeetingSetCustomRightsMessage> m_customRights;
  IMessageSendingStrategyFactory::Processor<oxhelper::MeetingSetSettingsMessage> m_settings;
  IMessageSendingStrategyFactory::Processor<oxhelper::MeetingChangeParticipantMessage> m_participantChanges;

  // Admissions over the connections that do not speak for the meeting.
  std::map<std::weak_ptr<IRemoteSender>, std::size_t, std::owner_less<>> m_peerAdmissions;
  // The connection of an organizer being admitted while others are removed for it.
  std::shared_ptr<IRemoteSender> m_admitting;
  // Work collected under the mutex to run after it is released, in order.
  std::vector<std::function<void()>> m_afterUnlock;
};

}  // namespace oxasiolib
