#pragma once
// Recording doubles of the members that session control, carrier control,
// direction control and the ask-confirmation watcher reach through the
// record (participant manager, stream manager, pseudo-routable command
// handler, legacy data-command receiver, session statistics, console handler,
// the OX and meeting senders and receivers), and an initializer that puts
// them into a record before the product makes its own members. Each double
// counts its Shutdown. Without the test framework, so that the benchmark and
// the fuzz target use them too.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/DirectionControl.h"
#include "network/session/IPCHandlerMember.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInfoInitializer.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionControl.h"
#include "network/session/SessionMemberInterfaces.h"
#include "participants/CParticipantManagerBase.h"

namespace oxtest::sessiontest {

// The participant manager's double: the client base's tables under the
// persistent manager's interface, recording what the session's members ask.
class RecordingParticipantManager : public oxclientbase::CParticipantManagerBase,
                                    public oxnetwork::IPersistentParticipantManager {
 public:
  // The client base's tables begin in the synchronised state, while the persistent interface is
  // tied to the record.
  explicit RecordingParticipantManager(oxnetwork::OXSessionInformation& session)
      : CParticipantManagerBase(oxclientbase::SyncState_Synchronised), IPersistentParticipantManager(session) {}
  using CParticipantManagerBase::SetMyParticipantIdentifier;
  // Stores the identifier in the double itself, where GetMyParticipantIdentifier reads it, and
  // notes the session ID of the call. Without the using-declaration above, this override would
  // hide any other overloads of the name in CParticipantManagerBase.
  void SetMyParticipantIdentifier(const oxhelper::ParticipantIdentifier& identifier, std::uint32_t sessionId) override {
    own = identifier;
    ownSessionIds.push_back(sessionId);
  }
  oxhelper::ParticipantIdentifier GetMyParticipantIdentifier() const override { return own; }
  // The participant is ignored: whoever is asked about has the same roles, 2 unless a test sets
  // the field.
  std::uint32_t GetParticipantRoles(const oxhelper::ParticipantIdentifier&) override { return roles; }
  // Reports success but changes no roles, so GetParticipantRoles answers the same before and
  // after. A test has to look at presenters to see the request.
  bool SetPresenter(const oxhelper::ParticipantIdentifier& identifier, bool presenter) override {
    presenters.emplace_back(identifier, presenter);
    return true;
  }
  void ProcessParticipantCommand(const oxhelper::BCommand& command) override { commands.push_back(command); }
  void UpdateProcessType(std::uint32_t processType) override { processTypes.push_back(processType); }
  bool IsInteractionRestricted() override { return restricted; }
  void ResetInteractionDefaults(std::int32_t first, std::int32_t second) override {
    resets.emplace_back(first, second);
  }
  // This form is recorded in added. The overload further down that takes a command leaves no trace
  // and just answers 2.
  void AddParticipant(std::uint32_t sessionId, const oxnetwork::MeetingParticipantRecord& participant) override {
    added.emplace_back(sessionId, participant);
  }
  void ProcessPMCommand(oxhelper::BCommand& command) override { meetingCommands.push_back(command); }
  void ReceivedPendingParticipantChanged(oxhelper::BCommand& command) override { pending.push_back(command); }
  // The answer comes from mayEnd, so a test can refuse the end by setting it to false beforehand.
  bool MayEndForAnotherMeeting() override { return mayEnd; }
  void Shutdown() override { ++shutdowns; }

  void StartSynchronisations(std::uint32_t processTypes) override { synchronisations.push_back(processTypes); }
  void RemoveSubscriberProcess(std::uint32_t processTypes) override { removedProcesses.push_back(processTypes); }
  // From here on most calls are accepted without effect: the base's tables stay as they are, and
  // the calls that add, remove or modify something answer a fixed 2. ProcessAccessControlCommand
  // differs, as it keeps its command in profiles.
  void InitRCToOldVersion(std::uint32_t, const std::shared_ptr<oxhelper::CParticipant>&) override {}
  void SetParticipantNamePrefix(const std::wstring&) override {}
  std::int32_t SetAdminPM(const oxhelper::ParticipantIdentifier&) override { return 2; }
  void SetUseStreams(std::int32_t) override {}
  std::int32_t AddParticipant(const oxhelper::BCommand&, bool) override { return 2; }
  using CParticipantManagerBase::RemoveParticipant;
  // The using-declaration above keeps any RemoveParticipant overloads of the base callable on the
  // double, which this one would otherwise hide.
  std::int32_t RemoveParticipant(const oxhelper::BCommand&) override { return 2; }
  std::int32_t AddRegStream(const oxhelper::DataStream&) override { return 2; }
  std::int32_t RemoveRegStream(std::uint32_t) override { return 2; }
  std::int32_t ModifySubscriber(const oxhelper::BCommand&) override { return 2; }
  // Answers 1 where the neighbouring calls answer 2, and neither records nor distributes the
  // command.
  std::int32_t ValidateAndDistributeCommand(oxhelper::BCommand&) override { return 1; }
  void ProcessAccessControlCommand(const oxhelper::BCommand& command) override { profiles.push_back(command); }
  void SendManagerCommand(const std::shared_ptr<oxhelper::BCommand>&) override {}
  void DistributeAccessControl(const oxhelper::BCommand&, std::int32_t) override {}

  // Default-constructed until SetMyParticipantIdentifier is called or a test assigns it directly.
  oxhelper::ParticipantIdentifier own;
  std::uint32_t roles = 2;
  bool restricted = false;
  std::vector<std::uint32_t> ownSessionIds;
  std::vector<std::pair<oxhelper::ParticipantIdentifier, bool>> presenters;
  std::vector<oxhelper::BCommand> commands;
  std::vector<std::uint32_t> processTypes;
  std::vector<std::pair<std::int32_t, std::int32_t>> resets;
  std::vector<std::pair<std::uint32_t, oxnetwork::MeetingParticipantRecord>> added;
  std::vector<oxhelper::BCommand> meetingCommands;
  std::vector<oxhelper::BCommand> pending;
  std::vector<std::uint32_t> synchronisations;
  std::vector<std::uint32_t> removedProcesses;
  std::vector<oxhelper::BCommand> profiles;
  bool mayEnd = true;
  int shutdowns = 0;
};

// Commands are sorted by the method they came through, not by their type, so the list in which a
// command turns up shows the route it took.
class RecordingStreamManager : public oxnetwork::IStreamManager {
 public:
  // One JoinMeeting call. The byte-array argument between the participant and the key is not kept,
  // so it can't be checked from here.
  struct Join {
    oxnetwork::MeetingParticipantRecord participant;
    std::vector<std::uint8_t> key;
    std::int32_t joinMode;
  };
  using IStreamManager::IStreamManager;
  void JoinMeeting(const oxnetwork::MeetingParticipantRecord& participant, const oxhelper::CByteArrayWrapper&,
                   const std::vector<std::uint8_t>& key, std::int32_t joinMode) override {
    joins.push_back({participant, key, joinMode});
  }
  void UpdateProcessType(std::uint32_t processType) override { processTypes.push_back(processType); }
  void RefreshSubscribers() override { ++refreshes; }
  // The command behind the pointer is stored, not the pointer, so the pointer must not be null.
  void OutgoingOXCommand(const std::shared_ptr<oxhelper::BCommand>& command) override { outgoing.push_back(*command); }
  void HandleCommit(oxhelper::BCommand& command) override { commits.push_back(command); }
  void HandleCongestionControl(const oxhelper::CCommand& command) override { congestion.push_back(command); }
  void HandleBucketStreamAck(const oxhelper::CCommand& command) override { bucketAcks.push_back(command); }
  void ApplyStreamLimits(const std::wstring& configuration, bool sendToPartner) override {
    streamLimits.emplace_back(configuration, sendToPartner);
  }
  void PostIncomingStreamCommand(const oxhelper::CCommand& command) override { incoming.push_back(command); }
  void Shutdown() override { ++shutdowns; }

  std::vector<Join> joins;
  std::vector<std::uint32_t> processTypes;
  std::vector<oxhelper::BCommand> outgoing;
  std::vector<oxhelper::BCommand> commits;
  std::vector<oxhelper::CCommand> congestion;
  std::vector<oxhelper::CCommand> bucketAcks;
  std::vector<std::pair<std::wstring, bool>> streamLimits;
  std::vector<oxhelper::CCommand> incoming;
  int refreshes = 0;
  int shutdowns = 0;
};

class RecordingPseudoRouter : public oxnetwork::IPseudoRoutableCmdHandler {
 public:
  using IPseudoRoutableCmdHandler::IPseudoRoutableCmdHandler;
  // Starts and stops share one list, so a test can check their order, for example start, stop,
  // start. Neither changes active: IsPseudoRouterActive answers what the test has set, even after
  // a start.
  void StartPseudoRouter() override { calls.push_back("start"); }
  void StopPseudoRouter() override { calls.push_back("stop"); }
  // Goes into the same list as SendCommand and SendCommandWithAck. The order across all three is
  // kept, but not which of them was used.
  void SendCarrierCommand(const oxhelper::CCommand& command) override { sent.push_back(command); }
  void ForwardCCommandToLocal(const oxhelper::CCommand& command) override { local.push_back(command); }
  void RouteReceivedCommand(const oxhelper::CCommand& command) override { routed.push_back(command); }
  // Records the command and completes it at once without error.
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler completion) override {
    sent.push_back(command);
    if (completion) completion({});
  }
  // The completion runs first and the acknowledgement second, both before this call returns and on
  // the caller's thread. A caller must therefore be ready for its handlers to run inside the send,
  // for example while it holds a lock. Either handler may be empty and is then skipped.
  void SendCommandWithAck(const oxhelper::CCommand& command, oxasiolib::SendHandler completion,
                          oxasiolib::SendHandler acknowledgement) override {
    sent.push_back(command);
    if (completion) completion({});
    if (acknowledgement) acknowledgement({});
  }
  bool IsPseudoRouterActive() const override { return active; }
  void Shutdown() override { ++shutdowns; }
  std::vector<std::string> calls;
  std::vector<oxhelper::CCommand> sent;
  std::vector<oxhelper::CCommand> local;
  std::vector<oxhelper::CCommand> routed;
  bool active = false;
  int shutdowns = 0;
};

class RecordingLegacyReceiver : public oxnetwork::ILegacyDataCmdReceiver {
 public:
  using ILegacyDataCmdReceiver::ILegacyDataCmdReceiver;
  void AcceptNextGap() override { ++gaps; }
  // Answers true for whatever command comes, so the path on which the receiver declines a command
  // is not reached with this double.
  bool ReceiveCCommand(const oxhelper::CCommand& command) override {
    received.push_back(command);
    return true;
  }
  // The bytes are copied during the call, so the caller may reuse its buffer afterwards. The
  // pointer must cover length readable bytes; a length of 0 adds an entry without bytes.
  void AddData(std::uint8_t* bytes, std::uint32_t length, bool decrypt, std::uint32_t priorityClass) override {
    added.push_back({std::vector<std::uint8_t>(bytes, bytes + length), decrypt, priorityClass});
  }
  struct Added {
    std::vector<std::uint8_t> bytes;
    bool decrypt = false;
    std::uint32_t priorityClass = 0;
  };
  std::vector<Added> added;
  void Shutdown() override { ++shutdowns; }
  std::vector<oxhelper::CCommand> received;
  int gaps = 0;
  int shutdowns = 0;
};

class RecordingSessionStatistics : public oxnetwork::ISessionStatisticsMember {
 public:
  using ISessionStatisticsMember::ISessionStatisticsMember;
  void SendSessionInfo() override { ++infos; }
  void ReceivedCommand(const oxhelper::BCommand& command) override { commands.push_back(command); }
  // Fixed answers: the partner is never in the LAN and no time passes, whatever the test's clock
  // says. Code that depends on either takes the same branch throughout.
  bool IsPartnerInLan() override { return false; }
  std::uint32_t GetElapsedSeconds() const override { return 0; }
  void Shutdown() override { ++shutdowns; }
  std::vector<oxhelper::BCommand> commands;
  int infos = 0;
  int shutdowns = 0;
};

class RecordingConsoleHandler : public oxnetwork::IConsoleHandler {
 public:
  using IConsoleHandler::IConsoleHandler;
  std::wstring GetClientGuid() override { return guid; }
  void Received_OXConsoleLogSessionResponse(oxhelper::BCommand& command) override { responses.push_back(command); }
  void SetSessionReporting(bool on) override { reporting.push_back(on); }
  void Received_Session_OXConsole(oxhelper::BCommand& command) override { requests.push_back(command); }
  // The last value set counts, and before the first SetSessionReporting the answer is false. After
  // true and then false it answers false, while reporting still holds both values.
  bool IsSessionReporting() override { return !reporting.empty() && reporting.back(); }
  void Shutdown() override { ++shutdowns; }
  std::wstring guid;
  std::vector<bool> reporting;
  std::vector<oxhelper::BCommand> responses;
  std::vector<oxhelper::BCommand> requests;
  int shutdowns = 0;
};

// A sender or receiver of a command class whose own handler records what
// reaches it (for a sender: what goes to the partner).
class RecordingClassHandler : public oxnetwork::BCommandClassHandler {
 public:
  using BCommandClassHandler::BCommandClassHandler;
  void Shutdown() override { ++shutdowns; }
  // Returns a copy made under the lock, so the caller can walk through it while further commands
  // arrive on another thread.
  std::vector<oxhelper::BCommand> Handled() const {
    std::lock_guard lock(m_mutex);
    return m_handled;
  }
  std::size_t HandledCount() const {
    std::lock_guard lock(m_mutex);
    return m_handled.size();
  }
  // Drops the kept commands but not the count: after three commands and a clear, HandledCount
  // gives 0 and handledTotal still 3.
  void ClearHandled() {
    std::lock_guard lock(m_mutex);
    m_handled.clear();
  }
  // Whether the own handler keeps copies (benchmarks count only).
  bool keepCopies = true;
  // Raised for each handled command, also with keepCopies off. It is atomic because it is raised
  // outside the lock.
  std::atomic<std::uint64_t> handledTotal{0};
  int shutdowns = 0;

 protected:
  // The total goes up before the copy is stored. A thread that waits for the total may thus
  // briefly find the command still missing from Handled; waiting on HandledCount avoids this when
  // copies are kept.
  bool HandleCommand(oxhelper::BCommand& command) override {
    ++handledTotal;
    if (keepCopies) {
      std::lock_guard lock(m_mutex);
      m_handled.push_back(command);
    }
    return true;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex m_mutex;
  std::vector<oxhelper::BCommand> m_handled;
};

// The OX command receiver as the direction hooks need it: its own handler
// forwards the command to the GUI side, then hands a DirectionChange (9) to
// direction control's handshake and holds the partner's commands on type 13.
// Forwarding sends through the session's IPC handler to the session's kind
// and records the command.
class RecordingOXReceiver : public RecordingClassHandler, public oxnetwork::IOXCommandForwarding {
 public:
  using RecordingClassHandler::RecordingClassHandler;
  // The order is count, copy, hook, send. The hook therefore sees the command before the IPC
  // handler does, and it runs even when sendToGui is off. As the lock is released by then, the
  // hook may call Forwarded or ClearForwarded; under the lock that would deadlock, since the mutex
  // is not recursive.
  void ForwardToGui(const oxhelper::BCommand& command) override {
    ++forwardedTotal;
    if (keepCopies) {
      std::lock_guard lock(m_forwardedMutex);
      m_forwarded.push_back(command);
    }
    if (onForward) onForward(command);
    if (!sendToGui) return;
    // A record without an IPC handler is allowed: the command is then counted and recorded but
    // goes nowhere. The local shared pointer keeps the handler alive during the send.
    if (const std::shared_ptr<oxnetwork::IPCHandler> ipc = GetSession().GetIPCHandler()) {
      ipc->SendCommand(std::make_shared<oxhelper::BCommand>(command), 0, false);
    }
  }
  std::vector<oxhelper::BCommand> Forwarded() const {
    std::lock_guard lock(m_forwardedMutex);
    return m_forwarded;
  }
  void ClearForwarded() {
    std::lock_guard lock(m_forwardedMutex);
    m_forwarded.clear();
  }
  bool sendToGui = true;
  // Called with each forwarded command (outside the double's lock).
  std::function<void(const oxhelper::BCommand&)> onForward;
  // Not reset by ClearForwarded, and raised with keepCopies off too.
  std::atomic<std::uint64_t> forwardedTotal{0};

 protected:
  // A command handled here shows up in both Handled and Forwarded, whereas one passed straight to
  // ForwardToGui shows up in Forwarded alone. Direction control comes last, so a command of type
  // 13 is itself forwarded before the hold it starts.
  bool HandleCommand(oxhelper::BCommand& command) override {
    RecordingClassHandler::HandleCommand(command);
    ForwardToGui(command);
    // Looked up anew for each command, because the receiver is made before the record's direction
    // control. While there is none, commands are still recorded and forwarded, without handshake
    // or hold.
    oxnetwork::DirectionControl* direction = GetSession().directionControl.get();
    if (direction && command.GetCommandType() == 9) direction->AdjustIncomingDataStatus(command, true);
    if (direction && command.GetCommandType() == 13) direction->HoldIncomingCommands();
    return true;
  }

 private:
  // A lock of its own, as the base's mutex is private. The two are not held together, since the
  // base's HandleCommand releases its lock before forwarding begins, so no lock order has to be
  // kept.
  mutable std::mutex m_forwardedMutex;
  std::vector<oxhelper::BCommand> m_forwarded;
};

// What ControlInitializer puts into a record besides the doubles.
struct ControlMembersOptions {
  // The connection-guard table of the record's guard (the process's when null).
  std::shared_ptr<oxnetwork::CConnectionGuard> guard;
  // The environment of the session control that replaces the product's.
  oxnetwork::SessionControlEnvironment environment;
  // Goes to the DirectionControl constructor. A small value lets a test reach the limit with few
  // commands.
  std::size_t maxHeldBytes = oxnetwork::DirectionControl::kMaxHeldBytes;
};

// Puts the doubles and a guard over the options' table into the record, lets
// the product make its members (carrier control, session control, direction
// control, the watcher, the IPC handler), then replaces the session control
// by one in the options' environment.
class ControlInitializer : public oxnetwork::OXSessionInfoInitializeriOS {
 public:
  // The options are taken by value and moved in, so later changes to the caller's copy have no
  // effect on the records.
  explicit ControlInitializer(ControlMembersOptions options) : m_options(std::move(options)) {}
  // The order matters. The doubles go in first, and the product's step in the middle has to leave
  // the filled slots alone, since the accessors below cast to the doubles' types without a check.
  // The session control is set last, after that step. A new double belongs before the base call,
  // with an accessor that casts to exactly the type made here.
  void CreateMembers(oxnetwork::OXSessionInformation& session, bool noParticipantManager) override {
    session.oxCommandSender = std::make_unique<RecordingClassHandler>(session);
    // The OX receiver needs the derived double, as it also has to offer the forwarding and the
    // direction hooks. The other command senders and receivers just record.
    session.oxCommandReceiver = std::make_unique<RecordingOXReceiver>(session);
    session.meetingCommandSender = std::make_unique<RecordingClassHandler>(session);
    session.meetingCommandReceiver = std::make_unique<RecordingClassHandler>(session);
    session.meetingAuthenticationSender = std::make_unique<RecordingClassHandler>(session);
    session.participantManager = std::make_unique<RecordingParticipantManager>(session);
    session.streamManager = std::make_unique<RecordingStreamManager>(session);
    session.pseudoRoutableCmdHandler = std::make_unique<RecordingPseudoRouter>(session);
    session.legacyDataCmdReceiver = std::make_unique<RecordingLegacyReceiver>(session);
    session.sessionStatistics = std::make_unique<RecordingSessionStatistics>(session);
    session.consoleHandler = std::make_unique<RecordingConsoleHandler>(session);
    session.connectionGuard = std::make_unique<oxnetwork::LocalConnectionGuard>(session, m_options.guard);
    // Made here and not left to the product's step, because the limit on held bytes comes from the
    // options.
    session.directionControl = std::make_unique<oxnetwork::DirectionControl>(session, m_options.maxHeldBytes);
    OXSessionInfoInitializeriOS::CreateMembers(session, noParticipantManager);
    // The new control is built while the previous one is still in its slot, and the assignment
    // then destroys the previous one. Nothing may go on using a pointer to it taken during the
    // base call.
    session.sessionControl = std::make_unique<oxnetwork::SessionControliOS>(session, m_options.environment);
  }

 private:
  // Const, so that all records filled by this initializer get the same settings. The shared
  // pointer in it also keeps a given guard table alive as long as the initializer.
  const ControlMembersOptions m_options;
};

// The doubles of a record made by ControlInitializer.
inline RecordingClassHandler& OXSender(const oxnetwork::OXSessionInformation& session) {
  // The cast is not checked at run time, here and in the functions below: the record must have
  // been filled by ControlInitializer and the slot must not be empty. A const record still gives a
  // changeable double, because the constness of the owning pointer doesn't reach the object.
  return static_cast<RecordingClassHandler&>(*session.oxCommandSender);
}
inline RecordingOXReceiver& OXReceiver(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingOXReceiver&>(*session.oxCommandReceiver);
}
// The meeting sender, the meeting receiver and the authentication sender are of one type, so the
// compiler won't notice when a test asks for the wrong one.
inline RecordingClassHandler& MeetingSender(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingClassHandler&>(*session.meetingCommandSender);
}
inline RecordingClassHandler& MeetingReceiver(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingClassHandler&>(*session.meetingCommandReceiver);
}
inline RecordingClassHandler& MeetingAuthenticationSender(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingClassHandler&>(*session.meetingAuthenticationSender);
}
inline RecordingParticipantManager& Participants(const oxnetwork::OXSessionInformation& session) {
  // This double has two base classes, so static_cast may have to adjust the address, which a
  // reinterpret_cast would not do.
  return static_cast<RecordingParticipantManager&>(*session.participantManager);
}
inline RecordingStreamManager& Streams(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingStreamManager&>(*session.streamManager);
}
inline RecordingPseudoRouter& PseudoRouter(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingPseudoRouter&>(*session.pseudoRoutableCmdHandler);
}
inline RecordingLegacyReceiver& LegacyReceiver(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingLegacyReceiver&>(*session.legacyDataCmdReceiver);
}
inline RecordingSessionStatistics& Statistics(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingSessionStatistics&>(*session.sessionStatistics);
}
inline RecordingConsoleHandler& Console(const oxnetwork::OXSessionInformation& session) {
  return static_cast<RecordingConsoleHandler&>(*session.consoleHandler);
}
// Not a double: this is the real session control that CreateMembers put in last, running in the
// options' environment. It is made as a SessionControliOS and handed out as its base type.
inline oxnetwork::SessionControl& Control(const oxnetwork::OXSessionInformation& session) {
  return static_cast<oxnetwork::SessionControl&>(*session.sessionControl);
}

}  // namespace oxtest::sessiontest
