#pragma once
// The participant record of every participant table: one participant's
// identifier, role flags, name, visibility, account data, desktop-sharing
// status, the stream features its client knows and its compatibility flags,
// kept as the parameters of a participant record message (type 4) so that the
// record can be sent, received, printed and updated as that message.
//
//   1 Source (identifier)            104 ShowMyDesktopStatus (int32)
//   100 Type (role flags, int32)     105 KnownStreamFeatures (uint64 list)
//   101 Name (wide text)             106 CompatibilityFlags (int32)
//   102 Visible (bool)               107 AccountID (int32, absent: no account)
//   108 AccountPictureURL (UTF-8)    121 SupportedStreamCompression (uint64)
//
// Many threads may read one record while one thread changes it: every getter
// holds the shared lock, every setter the exclusive one. Callers that need
// several fields consistently take a copy.

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "participants/DesktopSharingStatus.h"
#include "participants/MeetingAddParticipantMessage.h"

#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace oxhelper {

class CParticipant {
 public:
  // Writes the parameters 1, 100, 101, 107 (only with an account id), 102,
  // 104, 105, 106, 108 and 121 (this client's stream compression support).
  CParticipant(const ParticipantIdentifier& identifier, std::int32_t roles, const std::wstring& name,
               std::optional<std::int32_t> accountId, bool visible, DesktopSharingStatus showMyDesktopStatus,
               const std::vector<std::uint64_t>& knownStreamFeatures, std::int32_t compatibilityFlags,
               const std::string& accountPictureURL);
  // Parameters 1 = the identifier, 100 = 0 and 106 = 0.
  explicit CParticipant(const ParticipantIdentifier& identifier);
  // Role Spectator; a command of type 4 then replaces the whole record.
  explicit CParticipant(const BCommand& command);
  // Both take the two records' locks together.
  CParticipant(const CParticipant& other);
  CParticipant& operator=(const CParticipant& other);
  virtual ~CParticipant();

  // (0, 0) when parameter 1 is missing.
  ParticipantIdentifier GetIdentifier() const;
  // Parameter 1 differs from (0, 0): an own record (session, 0) has one.
  bool HasValidIdentifier() const;

  std::int32_t GetRole() const;
  void SetRole(std::int32_t roles);
  // True when the role flags share a bit with the argument.
  virtual bool HasRole(std::int32_t roles) const;
  bool IsPresenter() const;
  bool IsOrganizer() const;

  std::wstring GetName() const;
  void SetName(const std::wstring& name);
  // False when the parameter is missing.
  bool IsVisible() const;
  void SetVisible(bool visible);
  DesktopSharingStatus GetShowMyDesktopStatus() const;
  void SetShowMyDesktopStatus(DesktopSharingStatus status);
  // The entry for the stream type; 0 below 1 and past the last entry.
  std::uint64_t GetKnownStreamFeature(std::int64_t streamType) const;
  std::vector<std::uint64_t> GetKnownStreamFeatures() const;
  std::int32_t GetCompatibilityFlags() const;
  // The compatibility test of the client's flags against the required ones.
  bool IsFullyCompatible(std::int32_t requiredFlags) const;
  std::optional<std::int32_t> GetAccountId() const;
  // None removes the account id.
  void SetAccountId(std::optional<std::int32_t> accountId);
  std::string GetAccountPictureURL() const;
  void SetAccountPictureURL(const std::string& url);

  // A copy of the type-4 command.
  virtual BCommand GetCommand() const;
  // Takes the name, account id, picture URL and the ids 109 to 119 of the
  // message; role, visibility, desktop-sharing status, features and
  // compatibility are never changed this way.
  virtual void Update(const MeetingAddParticipantMessage& message);

 private:
  mutable std::shared_mutex m_mutex;
  MeetingAddParticipantMessage m_message;
};

// A copy of the base command in which every parameter of the update whose id
// is allowed replaces (or adds) the base's parameter of that id; a parameter
// of length 0 is copied as a present, empty parameter.
BCommand CopyBCommandParams(const BCommand& base, const BCommand& update, const std::set<std::uint8_t>& allowedIds);

}  // namespace oxhelper
