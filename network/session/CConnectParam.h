#pragma once
// The GUI side's record of one session's connection: its kind and type, its
// session ID, the partner, when it started, its quality and display settings,
// its access-control profile and its participant manager. The session
// manager's incoming-session handlers and the login fill it; the session
// objects read it. An outgoing connection is written to the connection log
// ("Connections.txt" in the default log directory) when the record goes, if
// the user asked for that ("LogOutgoingConnections").
//
// Threads: every field may be read and written from any thread; numbers are
// atomic, texts and records are guarded by the record's mutex, which is never
// held while calling out. The quality-settings property is not locked: it is
// changed only by SetConnectionType (or its own setters, by one thread at a
// time), and its slots run on the thread that changes it.

#include <boost/date_time/posix_time/ptime.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "network/routing/RouteRecords.h"
#include "network/session/CConnectionSettings.h"
#include "network/session/TQualitySettingsStruct.h"
#include "participants/ICommonParticipantManager.h"
#include "participants/IParticipantManagerOwner.h"

namespace oxshared {

class IConnectParamOwner;

// A bandwidth report of the partner: a validity flag and two minima.
struct BandwidthReport {
  std::uint32_t valid = 0;
  std::uint32_t firstMinimum = 0;
  std::uint32_t secondMinimum = 0;

  bool operator==(const BandwidthReport&) const = default;
};

class CConnectParam final : public IParticipantManagerOwner {
 public:
  // Connection types of the connection log.
  static constexpr std::int32_t kTypeRemoteControl = 1;
  static constexpr std::int32_t kTypeNoLogName = 7;
  static constexpr std::int32_t kTypeMeeting = 9;
  // The file of the connection log in the default log directory.
  static constexpr wchar_t kConnectionLogFileName[] = L"Connections.txt";

  // For an incoming session: empty without an owner. The record gets its
  // kind, its participant manager (through the owner's channel), is
  // registered with the owner, and keeps the is-client flag.
  static std::shared_ptr<CConnectParam> Create(const std::shared_ptr<IConnectParamOwner>& owner,
                                               std::int32_t connectionKind, bool isClient);
  // For an outgoing session queued before connecting: the partner text and
  // the connection type are stored; is-client unless the type is 7. Without an
  // owner the record is registered nowhere and uses the process's channel.
  static std::shared_ptr<CConnectParam> CreateWithPartner(const std::wstring& partnerText,
                                                          std::int32_t connectionType,
                                                          const std::shared_ptr<IConnectParamOwner>& owner,
                                                          std::int32_t connectionKind);

  CConnectParam(const CConnectParam&) = delete;
  CConnectParam& operator=(const CConnectParam&) = delete;
  // Writes the connection log of an outgoing connection when the user asked for it.
  ~CConnectParam() override;

  // Types 1 and 9 load the quality settings ("Remote_" or "Pres_" keys) and
  // signal them (old, new); 9 also sets the meeting flag. Other types only store.
  void SetConnectionType(std::int32_t connectionType);
  std::int32_t GetConnectionType() const override { return m_connectionType.load(); }
  // Kinds 2, 3 and 4.
  bool IsSpecialConnectionKind() const;
  // The partner's major version is at most 10 and the session is no meeting.
  bool IsLegacyPartnerSession() const;
  std::int32_t GetSessionSource() const { return m_sessionSource.load(); }
  void SetSessionSource(std::int32_t source) { m_sessionSource.store(source); }
  // Files are queued to be sent, or the session has a source.
  bool IsAutomatedSendFileSession() const;
  void SetFilesToSend(std::vector<std::wstring> files);
  std::vector<std::wstring> GetFilesToSend() const;
  void SetCapacityReport(const BandwidthReport& report);
  void SetRoundTripReport(const BandwidthReport& report);
  BandwidthReport GetCapacityReport() const;
  BandwidthReport GetRoundTripReport() const;
  // Appends this connection's line to the connection log. False when nothing
  // was written (no local GUID, no partner to name, or the file failed).
  bool WriteConnectionLog() const;

  // IParticipantManagerOwner.
  std::int32_t GetSessionID() const override { return m_sessionId.load(); }
  bool IsDirectConnection() const override { return m_directConnection.load(); }
  std::wstring GetPartnerText() const override;
  std::wstring GetSessionIdentifierText() const override;

  void SetSessionID(std::int32_t sessionId) { m_sessionId.store(sessionId); }
  void SetDirectConnection(bool direct) { m_directConnection.store(direct); }
  void SetPartnerText(const std::wstring& text);
  std::uint32_t GetPartnerClientID() const { return m_partnerClientId.load(); }
  void SetPartnerClientID(std::uint32_t clientId) { m_partnerClientId.store(clientId); }
  std::int32_t GetPartnerMajorVersion() const { return m_partnerMajorVersion.load(); }
  void SetPartnerMajorVersion(std::int32_t version) { m_partnerMajorVersion.store(version); }
  std::wstring GetLocalGUID() const;
  void SetLocalGUID(const std::wstring& guid);
  bool IsClient() const { return m_isClient.load(); }
  void SetIsClient(bool isClient) { m_isClient.store(isClient); }
  bool IsMeeting() const { return m_meeting.load(); }
  std::int32_t GetConnectionKind() const { return m_connectionKind; }
  std::uint32_t GetOptionFlags() const { return m_optionFlags.load(); }
  void SetOptionFlags(std::uint32_t flags) { m_optionFlags.store(flags); }
  // UTC, whole seconds, when the record was made.
  boost::posix_time::ptime GetStartTime() const { return m_startTime; }
  oxhelper::GenericSessionIdentifier GetSessionIdentifier() const;
  void SetSessionIdentifier(const oxhelper::GenericSessionIdentifier& identifier);
  oxhelper::GenericSessionIdentifier GetSecondSessionIdentifier() const;
  void SetSecondSessionIdentifier(const oxhelper::GenericSessionIdentifier& identifier);
  oxclientbase::RCAccessControl GetAccessControl() const;
  void SetAccessControl(const oxclientbase::RCAccessControl& profile);
  oxhelper::IBuddy::tSmartAccess GetSmartAccess() const;
  void SetSmartAccess(const oxhelper::IBuddy::tSmartAccess& access);
  // The remote-support flags of the session (0 at creation): 0x04 says that
  // they replace the flags the partner asks for in its session request.
  static constexpr std::uint64_t kRemoteSupportFlagsOverride = 0x04;
  std::uint64_t GetRemoteSupportFlags() const { return m_remoteSupportFlags.load(); }
  void SetRemoteSupportFlags(std::uint64_t flags) { m_remoteSupportFlags.store(flags); }

  // The one-use tokens a partner may prove itself with: the reconnect token
  // (0 none), the login token and the meeting-password token (empty none).
  // Each Take reads the token and clears it in one step.
  std::int32_t GetReconnectToken() const { return m_reconnectToken.load(); }
  void SetReconnectToken(std::int32_t token) { m_reconnectToken.store(token); }
  std::int32_t TakeReconnectToken() { return m_reconnectToken.exchange(0); }
  std::wstring GetLoginToken() const;
  void SetLoginToken(const std::wstring& token);
  std::wstring TakeLoginToken();
  std::wstring GetMeetingPasswordToken() const;
  void SetMeetingPasswordToken(const std::wstring& token);
  std::wstring TakeMeetingPasswordToken();

  // What the partner's information command says of it: its name (28, else
  // 5), the ID of its server (45) and whether it runs several users (46), and
  // parameter 86.
  std::wstring GetPartnerName() const;
  void SetPartnerName(const std::wstring& name);
  std::int32_t GetPartnerServerID() const { return m_partnerServerId.load(); }
  void SetPartnerServerID(std::int32_t serverId) { m_partnerServerId.store(serverId); }
  bool IsPartnerMultiUser() const { return m_partnerMultiUser.load(); }
  void SetPartnerMultiUser(bool multiUser) { m_partnerMultiUser.store(multiUser); }
  std::uint32_t GetPartnerInfoValue86() const { return m_partnerInfoValue86.load(); }
  void SetPartnerInfoValue86(std::uint32_t value) { m_partnerInfoValue86.store(value); }

  // What the network side's connection information (class 2, type 12) says
  // of the partner's connection: the unsigned values of its parameters 4, 5
  // and 10 (0 until reported), the number of 7 and the texts of 8 and 9.
  std::uint32_t GetPartnerValue4() const { return m_partnerValue4.load(); }
  std::uint32_t GetPartnerValue5() const { return m_partnerValue5.load(); }
  std::uint32_t GetPartnerValue10() const { return m_partnerValue10.load(); }
  void SetPartnerValue4(std::uint32_t value) { m_partnerValue4.store(value); }
  void SetPartnerValue5(std::uint32_t value) { m_partnerValue5.store(value); }
  void SetPartnerValue10(std::uint32_t value) { m_partnerValue10.store(value); }
  std::int32_t GetConnectionInfoValue7() const { return m_connectionInfoValue7.load(); }
  void SetConnectionInfoValue7(std::int32_t value) { m_connectionInfoValue7.store(value); }
  std::wstring GetConnectionInfoText8() const;
  void SetConnectionInfoText8(const std::wstring& text);
  std::wstring GetConnectionInfoText9() const;
  void SetConnectionInfoText9(const std::wstring& text);

  // The session's state value: 0 while it runs, 2 once its session object
  // has been terminated.
  static constexpr std::int32_t kSessionStateTerminated = 2;
  std::int32_t GetSessionState() const { return m_sessionState.load(); }
  void SetSessionState(std::int32_t state) { m_sessionState.store(state); }
  // Flag B (false at creation): a meeting session without it starts blocked.
  bool GetFlagB() const { return m_flagB.load(); }
  void SetFlagB(bool flag) { m_flagB.store(flag); }
  // While set, the session endpoint drops the partner's commands that its
  // own handling does not take.
  bool IsCommandBlocked() const { return m_commandBlocked.load(); }
  void SetCommandBlocked(bool blocked) { m_commandBlocked.store(blocked); }
  // The sub-kind of a session of connection type 10: true when its two
  // sub-kind values differ or its sub-kind flag is set (all 0 and false at
  // creation; the session management sets them).
  bool IsSubKind() const;
  void SetSubKind(std::int32_t firstValue, std::int32_t secondValue, bool flag);

  // What the network side's session announcement (class 2, type 5) and its
  // session change mode (type 3) report of the session, kept as they came:
  // where the record was made (5 from an announcement, 1 from a change
  // mode), eight numbers (1 to 3 unsigned, 4 to 8 signed, all kept as their
  // 32 bits), three flags, three texts, a 64-bit value, the connection kind
  // the network side reported, and whether the session belongs in a group of
  // sessions started together, with the group's number.
  static constexpr int kNumberFields = 8;
  static constexpr int kFlags = 3;
  static constexpr int kTextFields = 3;
  std::int32_t GetOriginValue() const { return m_originValue.load(); }
  void SetOriginValue(std::int32_t value) { m_originValue.store(value); }
  // Fields 1 to kNumberFields; 0 (and nothing stored) outside.
  std::uint32_t GetNumberField(int field) const;
  void SetNumberField(int field, std::uint32_t value);
  // Flags 1 to kFlags; false (and nothing stored) outside.
  bool GetFlag(int flag) const;
  void SetFlag(int flag, bool value);
  // Texts 1 to kTextFields; empty (and nothing stored) outside.
  std::wstring GetTextField(int field) const;
  void SetTextField(int field, const std::wstring& text);
  std::uint64_t GetValue64() const { return m_value64.load(); }
  void SetValue64(std::uint64_t value) { m_value64.store(value); }
  std::int32_t GetReportedConnectionKind() const { return m_reportedConnectionKind.load(); }
  void SetReportedConnectionKind(std::int32_t kind) { m_reportedConnectionKind.store(kind); }
  bool IsMultiConnect() const { return m_multiConnect.load(); }
  void SetMultiConnect(bool multiConnect) { m_multiConnect.store(multiConnect); }
  std::int32_t GetGroupNumber() const { return m_groupNumber.load(); }
  void SetGroupNumber(std::int32_t number) { m_groupNumber.store(number); }

  // Empty for the kinds whose manager is not built (2 to 4).
  std::shared_ptr<ICommonParticipantManager> GetParticipantManager() const { return m_participantManager; }
  std::shared_ptr<CConnectionSettings> GetDisplaySettings() const { return m_displaySettings; }
  QualitySettingsProperty& GetQualitySettings() { return m_qualitySettings; }
  const QualitySettingsProperty& GetQualitySettings() const { return m_qualitySettings; }

 private:
  explicit CConnectParam(std::int32_t connectionKind);
  // Steps common to both creations: the record, its participant manager and
  // its registration with the owner.
  static std::shared_ptr<CConnectParam> Make(const std::shared_ptr<IConnectParamOwner>& owner,
                                             std::int32_t connectionKind);

  mutable std::mutex m_mutex;  // the texts, identifiers, records and reports below
  std::wstring m_partnerText;
  QualitySettingsProperty m_qualitySettings;
  oxclientbase::RCAccessControl m_accessControl{oxclientbase::RCAccessControl::Undefined};
  oxhelper::IBuddy::tSmartAccess m_smartAccess;
  std::atomic<std::uint64_t> m_remoteSupportFlags{0};
  std::atomic<std::uint32_t> m_partnerClientId{0};
  std::atomic<bool> m_directConnection{false};
  std::atomic<std::int32_t> m_sessionId{0};
  std::wstring m_localGuid;
  std::shared_ptr<ICommonParticipantManager> m_participantManager;
  std::atomic<bool> m_isClient{false};
  const boost::posix_time::ptime m_startTime;
  oxhelper::GenericSessionIdentifier m_sessionIdentifier;
  std::atomic<bool> m_meeting{false};
  const std::shared_ptr<CConnectionSettings> m_displaySettings;
  const std::int32_t m_connectionKind;
  oxhelper::GenericSessionIdentifier m_secondSessionIdentifier;
  std::atomic<std::int32_t> m_connectionType{0};
  BandwidthReport m_capacityReport;
  BandwidthReport m_roundTripReport;
  std::atomic<std::int32_t> m_sessionSource{0};
  std::vector<std::wstring> m_filesToSend;
  std::atomic<std::int32_t> m_partnerMajorVersion{0};
  std::atomic<std::uint32_t> m_optionFlags{0};
  std::atomic<std::int32_t> m_reconnectToken{0};
  std::wstring m_loginToken;            // guarded by m_mutex
  std::wstring m_meetingPasswordToken;  // guarded by m_mutex
  std::wstring m_partnerName;           // guarded by m_mutex
  std::atomic<std::int32_t> m_partnerServerId{0};
  std::atomic<bool> m_partnerMultiUser{false};
  std::atomic<std::uint32_t> m_partnerInfoValue86{0};
  std::atomic<std::uint32_t> m_partnerValue4{0};
  std::atomic<std::uint32_t> m_partnerValue5{0};
  std::atomic<std::uint32_t> m_partnerValue10{0};
  std::atomic<std::int32_t> m_connectionInfoValue7{0};
  std::wstring m_connectionInfoText8;  // guarded by m_mutex
  std::wstring m_connectionInfoText9;  // guarded by m_mutex
  std::atomic<std::int32_t> m_sessionState{0};
  std::atomic<bool> m_flagB{false};
  std::atomic<bool> m_commandBlocked{false};
  std::int32_t m_subKindFirst = 0;   // guarded by m_mutex
  std::int32_t m_subKindSecond = 0;  // guarded by m_mutex
  bool m_subKindFlag = false;        // guarded by m_mutex
  std::atomic<std::int32_t> m_originValue{0};
  std::array<std::atomic<std::uint32_t>, kNumberFields> m_numberFields{};
  std::array<std::atomic<bool>, kFlags> m_flags{};
  std::array<std::wstring, kTextFields> m_textFields;  // guarded by m_mutex
  std::atomic<std::uint64_t> m_value64{0};
  std::atomic<std::int32_t> m_reportedConnectionKind{0};
  std::atomic<bool> m_multiConnect{false};
  std::atomic<std::int32_t> m_groupNumber{0};
};

}  // namespace oxshared
