#pragma once
// One network session: its identifiers and state words, and the members that
// serve it (senders and receivers of each command class, session and carrier
// control, direction control, the connection guard, the IPC handler towards
// the GUI side, the meeting parts, statistics and the stream manager). The
// members reach each other only through the record.
//
// The record is held by shared pointer; it keeps a weak reference to itself
// so that members can hand out strong ones. The session table holds only weak
// references. Members that are not built yet have an empty slot; Initialize
// and Shutdown skip empty slots. Destruction releases the remote session and
// the packet tracer first, then the members in the reverse of their
// declaration order, the carrier-command sender last.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "ipc/IPCHandler.h"
#include "network/session/OXSessionInformationMember.h"
#include "network/session/SessionByteBudget.h"
#include "participants/records/CInteractionDefaults.h"

namespace oxasiolib {
class Carrier;
class IRemoteSender;
class IRemoteSession;
}
namespace oxhelper {
class CAESEncryption;
class CBandwidthEstimator;
}

namespace oxnetwork {

class AskConfirmationWatcher;
class BCommandClassHandler;
class CarrierControl;
class CCommandReceiver;
class CCommandSender;
class DataCmdSender;
class DirectionControl;
class IBandwidthTestMember;
class IConsoleHandler;
class ILegacyDataCmdReceiver;
class ILegacyDataSender;
class IMeetingAuthentication;
class IMeetingInfo;
class IMeetingRouterAuthentication;
class INetworkMetricsCollector;
class IPersistentParticipantManager;
class IPCHandlerMember;
class IPseudoRoutableCmdHandler;
class ISessionControl;
class ISessionStatisticsMember;
class IStreamManager;
class LocalConnectionGuard;
class OXSessionInformationManager;
class SessionInfoStatisticsHelper;
class StreamedDataCmdSender;

// What the partner's information command told of the partner, published as a
// whole (members on other threads read a complete copy).
struct PartnerInformation {
  std::wstring firstText;   // parameter 38
  std::wstring secondText;  // parameter 39
  std::wstring name;        // parameter 28, else 5
  std::uint32_t number = 0;
  std::optional<std::uint32_t> value86;
};

// What an instant-support session knows of itself beyond its code, flags,
// verifier and salt: the connection request's optional number and the
// values of the answer's meta data (by their parameter numbers). Written by
// the creator before the session connects; read afterwards.
struct InstantSupportDetails {
  bool extended = false;                      // bit 0 of the flags
  std::optional<std::int32_t> requestNumber;  // parameter 5 of the backend's request
  std::uint32_t company = 0;                  // 228
  std::uint32_t account = 0;                  // 229
  std::uint32_t assignedAccount = 0;          // 218
  std::array<std::uint32_t, 2> value219{};    // 219, in both fields (incoming road)
  std::wstring note;                          // 206
  std::wstring endCustomerName;               // 204
  std::wstring endCustomerEmail;              // 205
  std::wstring customApi;                     // 207
  std::array<std::wstring, 10> customTexts;   // 208 to 217
  std::wstring createdAt;                     // 224
  std::wstring validUntil;                    // 225
  std::wstring assignedAt;                    // 226
};

// What a meeting session keeps of the GUI side's request and of the master's
// answer (by the request's parameter numbers). Written by the meeting
// creator before the session connects; read afterwards.
struct MeetingSessionDetails {
  std::int32_t flags = 0;                          // 16; bit 0: protected by a password
  std::uint32_t accountId = 0;                     // 17
  oxhelper::CByteArrayWrapper accountTail;         // 18
  std::wstring password;                           // 19
  std::wstring participantText;                    // 22
  bool value23 = false;                            // 23
  oxhelper::CByteArrayWrapper accountSessionSecret;  // 26
  std::uint32_t value41 = 0;                       // 41
  oxhelper::CByteArrayWrapper value42;             // 42
  // The meeting's interaction defaults (21), kept beside its identifier.
  std::optional<oxclientbase::CInteractionDefaults> interactionDefaults;
  // The salt drawn for the password key, replaced by the answer's number L.
  std::uint32_t salt = 0;
  std::vector<std::uint8_t> passwordKey;
  // The answer's number K: this device hosts the meeting when not 0.
  std::int32_t hostMark = 0;
  // The meeting's password goes with the authenticated state to the GUI side.
  bool includePassword = false;
  // What the router's password challenge is answered with besides the
  // password: the access key and the login-at device ID (each sent only when
  // not 0; nothing sets them yet) and the additional-information bytes. The
  // display name is participantText, the participant account ID accountId.
  std::int32_t accessKey = 0;
  std::int32_t loginAtDeviceId = 0;
  oxhelper::CByteArrayWrapper additionalInfo;
  // What the router's meeting information and the issuer's admission tell:
  // the meeting data and the meeting type, once known. Like the password,
  // which the user may give anew while the session runs, they are read and
  // written under the record's meetingMutex once the session has connected.
  oxhelper::CByteArrayWrapper data;
  std::optional<std::int32_t> type;
  // What the admission gives the session's participant manager: the default
  // participant name (a format with %1%, none when empty) and the session
  // restrictions of a video chat (first) and an audio call (second).
  std::wstring participantNamePrefix;
  bool firstRestriction = false;
  bool secondRestriction = false;
};

// The numbering of the legacy data channel, shared by its sender and
// receiver. Both work on the remote session's strand, which is where these are
// read and written.
struct PacketTracer {
  // The highest packet number received in order.
  std::uint32_t lastReceived = 0;
  // The lastReceived that the partner was last told of.
  std::uint32_t lastAcknowledged = 0;
  // The highest packet number sent.
  std::uint32_t lastSent = 0;
  // Packets asked for again, by either side.
  std::uint64_t resendRequested = 0;
};

// A member slot whose member class is not built yet.
using MemberSlot = std::unique_ptr<OXSessionInformationMember>;

class OXSessionInformation : public IIPCHandlerSession {
 public:
  // Encryption status.
  static constexpr std::int32_t kEncryptionNone = 0;
  static constexpr std::int32_t kEncryptionActive = 1;
  static constexpr std::int32_t kEncryptionMeeting = 2;
  static constexpr std::int32_t kEncryptionRequested = 3;
  // Session kinds: the process type that serves the session.
  static constexpr std::int32_t kKindGui = 2;
  static constexpr std::int32_t kKindDesktop = 4;
  static constexpr std::size_t kRouterNameMaxLength = 35;
  // The router carrier's role, whose presence makes a session running.
  static constexpr int kRouterCarrierRole = 1;

  // Made under a shared pointer, which sets the self reference.
  static std::shared_ptr<OXSessionInformation> Create();
  OXSessionInformation(const OXSessionInformation&) = delete;
  OXSessionInformation& operator=(const OXSessionInformation&) = delete;
  ~OXSessionInformation() override;

  std::shared_ptr<OXSessionInformation> GetSelf() const { return m_self.lock(); }
  std::weak_ptr<OXSessionInformation> GetWeakSelf() const { return m_self; }

  // At most kRouterNameMaxLength characters are taken.
  void SetRouterName(const std::wstring& name);
  const std::wstring& GetRouterName() const { return m_routerName; }

  // The member that sends the session's data commands now: the legacy sender
  // after creation, the streamed one once session control switches.
  DataCmdSender* GetCurrentDataCmdSender() const { return m_currentDataCmdSender.load(std::memory_order_seq_cst); }
  void SetCurrentDataCmdSender(DataCmdSender* sender) {
    m_currentDataCmdSender.store(sender, std::memory_order_seq_cst);
  }

  // The sender that carries the session's carrier commands now (the remote
  // session, or a pseudo router's local sender); empty once it has gone.
  std::shared_ptr<oxasiolib::IRemoteSender> GetCurrentRemoteSender() const { return m_currentRemoteSender.load().lock(); }
  void SetCurrentRemoteSender(const std::shared_ptr<oxasiolib::IRemoteSender>& sender) {
    m_currentRemoteSender.store(sender);
  }

  // Never null: an empty record until the partner's information arrives.
  std::shared_ptr<const PartnerInformation> GetPartnerInformation() const { return m_partner.load(); }
  void PublishPartnerInformation(PartnerInformation partner) {
    m_partner.store(std::make_shared<const PartnerInformation>(std::move(partner)));
  }

  std::shared_ptr<oxasiolib::IRemoteSession> LockRemoteSessionObject() const { return remoteSession.lock(); }
  // Whether the remote session is alive, not ending, and still has its
  // router carrier.
  bool IsRunning() const;
  // Whether a partner whose identify names this ID may be the session's
  // partner: in a session that asked for one (requestedPartnerId) only that
  // one may; a session on the local network (whose partner is the placeholder
  // 77), an instant-support session and a session that asked for none take any.
  bool AcceptsIdentifiedPartner(std::uint32_t identified) const;

  // ---- IIPCHandlerSession -------------------------------------------------
  std::uint32_t GetSessionID() const override { return sessionId; }
  std::int32_t GetOSSessionID() const override { return osSessionId; }
  std::uint32_t GetDefaultProcessMask() const override;
  void Process_SessionChangeMode(oxhelper::BCommand& command, std::uint32_t senderType) override;
  void EndSession(std::int32_t reason) override;
  void Process_SessionDirectionChange(oxhelper::BCommand& command) override;
  void ReceivedSessionStatistics(oxhelper::BCommand& command) override;
  void ReceivedParticipantCommand17(std::uint32_t senderType) override;
  void ReceivedRouterAuthenticationAnswer(oxhelper::BCommand& command) override;
  void Received_Session_OXConsole(oxhelper::BCommand& command) override;
  void ReceivedParticipantCommand28(oxhelper::BCommand& command) override;
  void ReceivedParticipantCommand32(oxhelper::BCommand& command) override;
  void ProcessWithOXCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void ProcessWithRSCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void ProcessWithMeetingCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void ProcessWithMeetingAuthenticationSender(const std::shared_ptr<oxhelper::BCommand>& command) override;
  std::shared_ptr<IIPCHandlerRemoteSession> LockRemoteSession() override;
  std::int32_t GetRouterAuthenticationRounds() const override;

  // The IPC handler of the session (null when the slot is empty), kept alive
  // together with the record.
  std::shared_ptr<IPCHandler> GetIPCHandler() const;

  // The manager that made the record; the process's manager for a record
  // that no manager made.
  std::shared_ptr<OXSessionInformationManager> GetManager() const;
  // Offers the command to the member (a sender or receiver of its class);
  // without the member it is dropped with a level-300 line. The member's
  // answer, false when dropped.
  bool ProcessWithMember(BCommandClassHandler* member, oxhelper::BCommand& command);
  // The same with the member's handler of a shared command.
  void ProcessSharedWithMember(BCommandClassHandler* member, const std::shared_ptr<oxhelper::BCommand>& command);
  // The OX command receiver's step towards the GUI side, when the receiver
  // offers one; dropped with a level-300 line otherwise.
  void ForwardOXCommandToGui(const oxhelper::BCommand& command);
  // "OXSessionInformation[<remote session>]: no member for command class <c> type <t>, dropped" (300).
  void LogNoMember(const oxhelper::BCommand& command) const;

  // ---- fields, in declaration order ----------------------------------------
  // Word 0 session-mode time-out (s), word 1 for the legacy sender, word 3
  // the route value, byte 17 the mode byte.
  std::array<std::uint8_t, 28> sessionMode{};
  std::int32_t connectionKind = 0;
  std::uint8_t localNetwork = 0;
  std::uint8_t startData = 0;
  std::optional<std::int32_t> terminalServerUser;
  std::uint8_t creationFlag = 0;

 private:
  std::wstring m_routerName;

 public:
  std::uint64_t remoteSessionId = 0;
  std::uint32_t ownDeviceId = 0;
  std::uint32_t localClientId = 0;
  std::uint8_t outgoing = 0;
  std::int32_t osSessionId = -1;
  std::uint32_t sessionId = 0;
  std::int32_t sessionKind = 0;
  std::wstring description;
  // Word 0 the partner as it identified itself (the negotiation authenticates
  // it), word 1 the partner the user is shown.
  std::array<std::uint32_t, 2> partnerClientId{};
  // The partner the user or the route request asked for (0: none). Written by
  // the session's creator only, never by the partner's identify.
  std::uint32_t requestedPartnerId = 0;
  std::array<std::uint32_t, 2> partnerIdentifyWords{};
  std::atomic<std::int32_t> encryptionStatus{kEncryptionNone};
  std::shared_ptr<oxhelper::CAESEncryption> sessionEncryption;
  oxhelper::CByteArrayWrapper partnerPublicKey;
  oxhelper::CByteArrayWrapper partnerSignatureKey;
  oxhelper::MeetingIdentifier meetingIdentifier;
  std::int32_t requestValue = 0;
  std::array<std::int32_t, 2> meetingReference{};
  oxhelper::SupportSessionIdentifier supportSessionIdentifier;
  std::uint32_t instantSupportFlags = 0;
  oxhelper::CByteArrayWrapper instantSupportVerifier;
  oxhelper::CByteArrayWrapper instantSupportSalt;

  // Fields that one member or creator writes and others read.
  bool routeAnswerFlag = false;
  // The connection request named a control text (sent to the master as "ControlID").
  bool controlFlag = false;
  oxhelper::CByteArrayWrapper routeAnswerTail;
  std::uint32_t routeConnectionNumber = 0;
  std::atomic<bool> partnerInformation{false};
  std::atomic<bool> partnerTakesMeetingCommands{false};
  // The session was created as a meeting session: participant-manager
  // commands go to the router only then.
  std::atomic<bool> meetingFlag{false};
  // The meeting session passed its authentication (its session key then
  // travels in its encrypting direction).
  std::atomic<bool> meetingAuthenticated{false};
  std::atomic<bool> prioritisedSending{false};
  // The participant that the legacy data channel sends to alone (directed
  // data, not numbered, not enciphered); (0, 0) for none. Read on the remote
  // session's strand.
  oxhelper::ParticipantIdentifier directedDataTarget;
  // The session's data must be enciphered: set for a routed session when its
  // record is attached to the routing handler (before the partner has even
  // identified), and when an encryption negotiation is made. The legacy data
  // channel then takes no packet marked plain, whenever it comes.
  std::atomic<bool> encryptionRequired{false};
  // The partner's remote-support set-up is complete.
  std::atomic<bool> remoteSupportSetup{false};
  // What a carrier that runs a bandwidth test makes its estimator with (none:
  // the carrier keeps what it has).
  std::function<std::unique_ptr<oxhelper::CBandwidthEstimator>(oxasiolib::Carrier&, int, int)>
      bandwidthEstimatorFactory;
  std::uint32_t defaultProcessTypes = 0;
  std::uint64_t ownParticipantIdentifier = 0;
  oxhelper::CByteArrayWrapper meetingJoinBlock;
  bool meetingJoined = false;
  std::array<std::int32_t, 2> meetingInteractionDefaults{};
  bool changeMode = false;
  // The value a pseudo router of the session starts its meeting control
  // with (its meeting type); none: 0.
  std::optional<std::int32_t> pseudoRouterStartValue;
  // The meeting state that meetings report to the GUI (absent until one is
  // set) and the meeting text they fill.
  std::optional<std::int32_t> meetingState;
  std::wstring meetingText;
  // The manager that made the record (empty for a record made without one).
  std::weak_ptr<OXSessionInformationManager> manager;
  // What the instant-support creator took from its answer or request.
  InstantSupportDetails instantSupport;
  // What the meeting creator took from its request and answer.
  MeetingSessionDetails meeting;
  // Guards meeting.password, meeting.data and meeting.type once the session
  // has connected (the members that write them run on different threads).
  mutable std::mutex meetingMutex;
  // What the session statistics report. The statistics flag is the GUI
  // side's (session command 13 with parameter 4); the start date is the
  // record's creation (UTC); the direct flag is set by the local network's
  // roads (with localNetwork); the action identifier (0: none), the
  // no-counting flag, the GUID and the code numbers have no writer yet.
  std::atomic<bool> statisticsFlag{false};
  boost::posix_time::ptime startDate;
  std::uint32_t actionId = 0;
  bool noCounting = false;
  bool direct = false;
  std::wstring sessionGuid;
  std::array<std::uint32_t, 2> codeNumbers{};
  std::uint8_t code = 0;
  std::int32_t codeNumber32 = 0;
  // The value a hole-punching attempt records in its statistics (no writer yet).
  std::uint32_t holePunchStatisticsValue = 0;

  // ---- members, in declaration order ---------------------------------------
  std::unique_ptr<CCommandSender> carrierCommandSender;
  std::unique_ptr<ILegacyDataSender> legacyDataCmdSender;
  std::unique_ptr<StreamedDataCmdSender> streamedDataCmdSender;

 private:
  std::atomic<DataCmdSender*> m_currentDataCmdSender{nullptr};

 public:
  std::unique_ptr<BCommandClassHandler> meetingAuthenticationSender;
  std::unique_ptr<BCommandClassHandler> meetingCommandSender;
  std::unique_ptr<BCommandClassHandler> rsCommandSender;
  std::unique_ptr<BCommandClassHandler> oxCommandSender;
  std::unique_ptr<CCommandReceiver> carrierCommandReceiver;
  std::unique_ptr<ILegacyDataCmdReceiver> legacyDataCmdReceiver;
  std::unique_ptr<BCommandClassHandler> meetingAuthenticationReceiver;
  std::unique_ptr<BCommandClassHandler> meetingCommandReceiver;
  std::unique_ptr<BCommandClassHandler> rsCommandReceiver;
  std::unique_ptr<BCommandClassHandler> oxCommandReceiver;
  std::unique_ptr<AskConfirmationWatcher> askConfirmationWatcher;
  std::unique_ptr<IBandwidthTestMember> bandwidthTest;
  std::unique_ptr<CarrierControl> carrierControl;
  std::unique_ptr<LocalConnectionGuard> connectionGuard;
  std::unique_ptr<ISessionControl> sessionControl;
  std::unique_ptr<DirectionControl> directionControl;
  std::unique_ptr<IPCHandlerMember> ipcHandler;
  std::unique_ptr<IMeetingAuthentication> meetingAuthentication;
  std::unique_ptr<IMeetingInfo> meetingInformation;
  std::unique_ptr<IMeetingRouterAuthentication> meetingRouterAuthentication;
  std::unique_ptr<IPersistentParticipantManager> participantManager;
  MemberSlot firstOptionalSlot;
  std::unique_ptr<IPseudoRoutableCmdHandler> pseudoRoutableCmdHandler;
  std::unique_ptr<ISessionStatisticsMember> sessionStatistics;
  std::unique_ptr<IStreamManager> streamManager;
  std::unique_ptr<IConsoleHandler> consoleHandler;
  MemberSlot secondOptionalSlot;
  std::unique_ptr<INetworkMetricsCollector> networkMetricsCollector;
  // The black-screen statistics; the hub reaches it through the session table.
  std::unique_ptr<SessionInfoStatisticsHelper> statisticsHelper;

  std::shared_ptr<PacketTracer> packetTracer;
  // What the partner's data holds in the session's members, in one budget.
  SessionByteBudget byteBudget;
  std::weak_ptr<oxasiolib::IRemoteSession> remoteSession;

 private:
  std::atomic<std::weak_ptr<oxasiolib::IRemoteSender>> m_currentRemoteSender;
  std::atomic<std::shared_ptr<const PartnerInformation>> m_partner{std::make_shared<const PartnerInformation>()};

 public:

  // The members in the order of Initialize and Shutdown (empty slots left out).
  std::vector<OXSessionInformationMember*> MembersInPassOrder() const;

 private:
  OXSessionInformation();

  std::weak_ptr<OXSessionInformation> m_self;
};

}  // namespace oxnetwork
