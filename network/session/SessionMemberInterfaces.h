#pragma once
// What session control, carrier control, direction control and the
// ask-confirmation watcher ask of the members that serve other parts of a
// session: the participant manager, the stream manager, the pseudo-routable
// command handler, the legacy data-command receiver, the session statistics,
// the console handler and the OX command receiver's step that forwards a
// partner's command to the GUI side. Each member implements its interface;
// until it is built its slot stays empty and the callers skip it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/session/OXSessionInformationMember.h"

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
  virtual oxhelper::ParticipantIdentifier GetMyParticipantIdentifier() = 0;
  // The participant's OR-ed role bits.
  virtual std::uint32_t GetParticipantRoles(const oxhelper::ParticipantIdentifier& identifier) = 0;
  virtual void SetPresenter(const oxhelper::ParticipantIdentifier& identifier, bool presenter) = 0;
  // Applies a participant command (a MeetingSwitchRole, for example).
  virtual void ProcessParticipantCommand(const oxhelper::BCommand& command) = 0;
  virtual void UpdateProcessType(std::uint32_t processType) = 0;
  // Whether the interaction-default word restricts this participant.
  virtual bool IsInteractionRestricted() = 0;
  // (0, 0) restores the unrestricted defaults.
  virtual void ResetInteractionDefaults(std::int32_t first, std::int32_t second) = 0;
};

class IStreamManager : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  // Joins this device's participant into the session's meeting with the
  // record's meeting-join settings and the session key block (key and IV).
  virtual void JoinMeeting(const MeetingParticipantRecord& participant, const oxhelper::CByteArrayWrapper& joinSettings,
                           const std::vector<std::uint8_t>& key, std::int32_t joinMode) = 0;
  virtual void UpdateProcessType(std::uint32_t processType) = 0;
  // Re-evaluates the stream subscribers after a confirmed presenter change.
  virtual void RefreshSubscribers() = 0;
};

class IPseudoRoutableCmdHandler : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual void StartPseudoRouter() = 0;
  virtual void StopPseudoRouter() = 0;
};

class ILegacyDataCmdReceiver : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  // The next data packet is taken across any gap in the numbering.
  virtual void AcceptNextGap() = 0;
};

class ISessionStatisticsMember : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  // The session information command to the GUI side.
  virtual void SendSessionInfo() = 0;
};

class IConsoleHandler : public OXSessionInformationMember {
 public:
  using OXSessionInformationMember::OXSessionInformationMember;
  virtual std::wstring GetClientGuid() = 0;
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
