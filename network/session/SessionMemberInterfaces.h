#pragma once
// What session control, carrier control, direction control, the
// ask-confirmation watcher, the routing handler and the session's command
// senders and receivers ask of the members that serve other parts of a
// session: the participant manager, the stream manager, the pseudo-routable
// command handler, the legacy data-command sender and receiver, the session
// statistics, the console handler, the bandwidth test, the meeting members,
// the network metrics collector and the OX command receiver's step that
// forwards a partner's command to the GUI side. Each member implements its
// interface; until it is built its slot stays empty and the callers skip it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PlatformDescriptors.h"
#include "network/session/OXSessionInformationMember.h"
#include "network/streams/CCommandReceiver.h"
#include "network/streams/DataAccumulator.h"
#include "network/streams/DataCmdSender.h"
#include "transport/connection/IConnection.h"

namespace oxasiolib {
class IRemoteSession;
}
namespace oxhelper {
class CCommand;
}

namespace oxnetwork {

// This device's participant as it joins a session's meeting: the values of
// its participant record, by the record's parameter numbers.
struct MeetingParticipantRecord {
  oxhelper::ParticipantIdentifier identifier;  // 1
  std::uint32_t roles = 0;                     // 100: OR-ed role bits
  std::wstring name;                           // 101
  std::optional<std::int32_t> value107;        // 107, only when given
  bool presenter = false;                      // 102
  std::int32_t value104 = 0;                   // 104
  std::vector<std::uint64_t> streamFeatures;   // 105: one mask per stream type
  std::int32_t participantType = 0;            // 106
  std::string text;                            // 108, UTF-8
};

class IParticipantManager : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void SetMyParticipantIdentifier(const oxhelper::ParticipantIdentifier& identifier,
                                          std::uint32_t sessionId) = 0;
  virtual oxhelper::ParticipantIdentifier GetMyParticipantIdentifier() const = 0;
  // The participant's OR-ed role bits.
  virtual std::uint32_t GetParticipantRoles(const oxhelper::ParticipantIdentifier& identifier) = 0;
  // True when the role was changed.
  virtual bool SetPresenter(const oxhelper::ParticipantIdentifier& identifier, bool presenter) = 0;
  // Applies a participant command (a MeetingSwitchRole, for example).
  virtual void ProcessParticipantCommand(const oxhelper::BCommand& command) = 0;
  virtual void UpdateProcessType(std::uint32_t processType) = 0;
  // Whether the interaction-default word restricts this participant.
  virtual bool IsInteractionRestricted() = 0;
  // (0, 0) restores the unrestricted defaults.
  virtual void ResetInteractionDefaults(std::int32_t first, std::int32_t second) = 0;
  // The partner of a session that is no meeting, announced by its
  // information command: added under the session ID.
  virtual void AddParticipant(std::uint32_t sessionId, const MeetingParticipantRecord& participant) = 0;
  // A meeting command of the partner or the router (not a commit control).
  virtual void ProcessPMCommand(oxhelper::BCommand& command) = 0;
  // A pending participant's change from the router.
  virtual void ReceivedPendingParticipantChanged(oxhelper::BCommand& command) = 0;
  // Whether the session may be ended for another session that takes its
  // meeting over.
  virtual bool MayEndForAnotherMeeting() = 0;
};

class IStreamManager : public DataAccumulator {
 public:
  using DataAccumulator::DataAccumulator;
  // Joins this device's participant into the session's meeting with the
  // record's meeting-join settings and the session key block (key and IV).
  virtual void JoinMeeting(const MeetingParticipantRecord& participant, const oxhelper::CByteArrayWrapper& joinSettings,
                           const std::vector<std::uint8_t>& key, std::int32_t joinMode) = 0;
  virtual void UpdateProcessType(std::uint32_t processType) = 0;
  // Re-evaluates the stream subscribers after a confirmed presenter change.
  virtual void RefreshSubscribers() = 0;
  // A data command to send on the session's streams.
  virtual void OutgoingOXCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Calls `then` once what the streams were given before has been sent
  // (bounded); here at once.
  virtual void WhenSent(std::function<void()> then) {
    if (then) then();
  }
  // A meeting-commit command (meeting command of type 7).
  virtual void HandleCommit(oxhelper::BCommand& command) = 0;
  // CMD_CONGESTION_CONTROL and CMD_DATA_BUCKET_STREAM_ACK of the partner.
  virtual void HandleCongestionControl(const oxhelper::CCommand& command) = 0;
  virtual void HandleBucketStreamAck(const oxhelper::CCommand& command) = 0;
  // The stream-limit text of a route answer for the limited streams (sent to
  // the partner too when asked); nothing until the limited streams exist.
  virtual void ApplyStreamLimits(const std::wstring& /*configuration*/, bool /*sendToPartner*/) {}
  // A received stream carrier command (data, meeting control) for the
  // incoming streams, taken on the caller's thread and handled later.
  virtual void PostIncomingStreamCommand(const oxhelper::CCommand& command) = 0;
};

class IPseudoRoutableCmdHandler : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void StartPseudoRouter() = 0;
  virtual void StopPseudoRouter() = 0;
  // Sends a carrier command of the session (meeting control) towards the router.
  virtual void SendCarrierCommand(const oxhelper::CCommand& command) = 0;
  // A received meeting-control or data-stream carrier command, for the local side.
  virtual void ForwardCCommandToLocal(const oxhelper::CCommand& command) = 0;
  // A received carrier command that the session's receiver routes: through
  // the pseudo router while it is active, else to the local side.
  virtual void RouteReceivedCommand(const oxhelper::CCommand& command) = 0;
  // Sends a carrier command towards the router; `completion` runs once, when
  // it has been sent or cannot be.
  virtual void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler completion) = 0;
  virtual void SendCommandWithAck(const oxhelper::CCommand& command, oxasiolib::SendHandler completion,
                                  oxasiolib::SendHandler acknowledgement) = 0;
  virtual bool IsPseudoRouterActive() const = 0;
};

// The legacy data channel's sender: started once the session is encrypted;
// sends a command's bytes as they are at a priority class.
class ILegacyDataSender : public DataCmdSender {
 public:
  using DataCmdSender::DataCmdSender;
  virtual void Start() = 0;
  virtual void SendRawData(const std::vector<std::uint8_t>& bytes, std::uint32_t priorityClass) = 0;
  // The sending rate the partner's session mode allows, in bytes per second.
  virtual void SetBandwidthLimit(std::uint32_t bytesPerSecond) = 0;
  // Calls `then` once what was given to send before has left (or cannot);
  // here at once.
  virtual void WhenSent(std::function<void()> then) {
    if (then) then();
  }
};

// The legacy data channel's receiver of the data carrier commands (98 to
// 101, 106), which it takes through its ReceiveCCommand.
class ILegacyDataCmdReceiver : public CCommandReceiver {
 public:
  using CCommandReceiver::CCommandReceiver;
  // The next data packet is taken across any gap in the numbering.
  virtual void AcceptNextGap() = 0;
  // Data that came outside the numbered channel (directed data), with its
  // flag and channel.
  virtual void AddData(std::uint8_t* bytes, std::uint32_t length, bool decrypt, std::uint32_t priorityClass) = 0;
};

class ISessionStatisticsMember : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  // The session information command to the GUI side.
  virtual void SendSessionInfo() = 0;
  // The GUI side's session command 13: the statistics flag or a statistic.
  virtual void ReceivedCommand(const oxhelper::BCommand& command) = 0;
  // Whether the partner's address lies in a private range.
  virtual bool IsPartnerInLan() = 0;
  // Seconds since the member was made, on the monotonic clock.
  virtual std::uint32_t GetElapsedSeconds() const = 0;
};

class IConsoleHandler : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual std::wstring GetClientGuid() = 0;
  virtual void Received_OXConsoleLogSessionResponse(oxhelper::BCommand& command) = 0;
  // The user interface's request for console reporting (per-session command 23).
  virtual void Received_Session_OXConsole(oxhelper::BCommand& command) = 0;
  // Session reporting for a session the route request asked it for.
  virtual void SetSessionReporting(bool on) = 0;
  // Whether the session is reported (from the route request or the user interface).
  virtual bool IsSessionReporting() = 0;
};

class IBandwidthTestMember : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void Received_RouterBandwidthResults(oxhelper::BCommand& command) = 0;
  // What the session's statistics report of the test: the capacity estimate
  // in kbit/s and the latency in microseconds (0: nothing measured).
  virtual std::int32_t GetCapacityEstimate() const { return 0; }
  virtual std::uint32_t GetLatencyMicroseconds() const { return 0; }
};

// The meeting authentication and the meeting gateway session's conference
// information, as the meeting-authentication receiver and the carrier-command
// receiver reach them.
class IMeetingAuthentication : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void Received_RequestAuthentication(oxhelper::BCommand& command) = 0;
  virtual void Received_AuthenticationResult(oxhelper::BCommand& command) = 0;
  virtual void Received_ConferenceInfo(oxhelper::BCommand& command) = 0;
  // CMD_DATA_DIRECTED.
  virtual void ReceivedDirectedData(const oxhelper::CCommand& command) = 0;
};

// The router's password challenge of a meeting session (class 8 type 4) and
// the GUI side's password answer (IPC class 2 type 19).
class IMeetingRouterAuthentication : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void Received_RouterAuthentication(oxhelper::BCommand& command) = 0;
  virtual void Received_PasswordAnswer(oxhelper::BCommand& /*command*/) {}
  // The challenges received so far.
  virtual std::int32_t GetRequestCount() const { return 0; }
};

class INetworkMetricsCollector : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  // The session's new remote session, right after it was made.
  virtual void SubscribeRemoteSession(const std::shared_ptr<oxasiolib::IRemoteSession>& session) = 0;
  // The last smoothed value that the carrier in the role (1000 and up) published.
  virtual std::uint32_t GetSmoothedValue(oxhelper::CarrierType role) = 0;
};

// The OX command receiver's step that hands a partner's command to the GUI
// side's processes (without its filters and its direction hooks). The
// receiver that the record holds offers it.
class IOXCommandForwarding {
 public:
  virtual ~IOXCommandForwarding() = default;
  virtual void ForwardToGui(const oxhelper::BCommand& command) = 0;
};

}  // namespace oxnetwork
