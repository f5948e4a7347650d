#pragma once
// One participant of a meeting as the participant manager keeps it: who it is,
// how it is shown, its roles and announced capabilities, the access
// restrictions of its account, and its permissions in two layers: per
// permission the number of its roles that the default rights allow it, and a
// custom value (1 allowed, 2 denied, 3 not set) that overrides the roles.
//
// The record has no lock: the manager reads and changes it only under its
// own. Role changes go through RoleRules, which keeps the counts in step.

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "participants/records/MeetingAccessControl.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oxclientbase::quorrel {

class RoleRules;

// Meeting permissions 0 to 13.
inline constexpr std::size_t kQuorrelPermissionCount = 14;
// Capability bits 0 to 13 of a participant's announced capabilities.
inline constexpr std::int32_t kQuorrelCapabilityCount = 14;

enum PTCT_CAPS : std::int32_t {};

class CQuorrelParticipant {
 public:
  using PermissionValues = std::array<std::int32_t, kQuorrelPermissionCount>;

  // Sets the fields from the arguments, counts the role permissions against
  // the default rights (which throws CException when they do not parse) and
  // sets every custom value to 3. The visible flag starts false.
  CQuorrelParticipant(const oxhelper::ParticipantIdentifier& identifier, std::optional<std::uint32_t> accountId,
                      std::wstring name, std::string accountPictureURL, std::int32_t roles,
                      std::uint32_t capabilities, const oxhelper::MeetingSetDefaultRightsMessage& defaultRights,
                      std::uint32_t compatibilityFlags, std::int32_t showMyDesktopStatus,
                      std::vector<std::uint64_t> knownStreamFeatures, MeetingAccessControl accessControl);
  // The record of a participant record message (command type 4): role flags
  // 2 when Type is 0 or absent, the account id only with a parameter 107
  // other than 0 (0 is how a record without an account is written), the
  // low 32 bits of the capabilities, the desktop status clamped to 0, 1 or 2,
  // the stream features as whole 8-byte entries, the visible flag from 102,
  // the access control from parameter 103 (level 0 when absent or empty).
  static CQuorrelParticipant FromAddCommand(const oxhelper::BCommand& command,
                                            const oxhelper::MeetingSetDefaultRightsMessage& defaultRights);

  // Parameter 103 of a participant record message: level 0 when it is absent
  // or empty; every entry that a malformed record does not carry restricts.
  static MeetingAccessControl ReadAccessControl(const oxhelper::BCommand& command);

  CQuorrelParticipant(CQuorrelParticipant&&) noexcept = default;
  CQuorrelParticipant& operator=(CQuorrelParticipant&&) noexcept = default;
  CQuorrelParticipant(const CQuorrelParticipant&) = delete;
  CQuorrelParticipant& operator=(const CQuorrelParticipant&) = delete;
  virtual ~CQuorrelParticipant();

  bool IsPresenter() const;
  bool IsOrganizer() const;
  bool IsPresenterOrOrganizer() const;
  bool IsNeitherPresenterNorOrganizer() const;
  // Not the null identifier.
  bool HasIdentifier() const;
  // Bit c of the capabilities; false for every c outside 0 to 13.
  bool Can(std::int32_t capability) const;
  // Custom value 1: true, 2: false; otherwise whether some role allows it.
  // False for a permission outside 0 to 13.
  bool AllowedTo(std::int32_t permission) const;
  bool MayBecomePresenter() const;
  bool MayBecomeOrganizer() const;
  bool MayShareFilesWithPresenters() const;
  bool MayDownloadSharedFiles() const;
  // Entry t of the known stream features; 0 outside them.
  std::uint64_t GetStreamFeatures(std::int64_t streamType) const;

  const oxhelper::ParticipantIdentifier& GetIdentifier() const { return m_identifier; }
  const std::optional<std::uint32_t>& GetAccountId() const { return m_accountId; }
  const std::wstring& GetName() const { return m_name; }
  const std::string& GetAccountPictureURL() const { return m_accountPictureURL; }
  bool IsVisible() const { return m_visible; }
  std::uint32_t GetCapabilities() const { return m_capabilities; }
  std::uint32_t GetCompatibilityFlags() const { return m_compatibilityFlags; }
  std::int32_t GetShowMyDesktopStatus() const { return m_showMyDesktopStatus; }
  std::int32_t GetRoles() const { return m_roles; }
  std::vector<std::uint64_t> GetKnownStreamFeatures() const { return m_knownStreamFeatures; }
  std::size_t GetKnownStreamFeatureCount() const { return m_knownStreamFeatures.size(); }
  const MeetingAccessControl& GetAccessControl() const { return m_accessControl; }
  const PermissionValues& GetPermissionCounts() const { return m_permissionCounts; }
  const PermissionValues& GetCustomPermissions() const { return m_customPermissions; }

  // The custom value of a permission 0 to 13 becomes 1 or 2; another number
  // changes nothing.
  void SetCustomPermission(std::int32_t permission, bool allow);
  void SetAccountId(std::optional<std::uint32_t> accountId) { m_accountId = accountId; }
  void SetName(std::wstring name) { m_name = std::move(name); }
  void SetAccountPictureURL(std::string url) { m_accountPictureURL = std::move(url); }
  void SetVisible(bool visible) { m_visible = visible; }
  // Clamped to 0, 1 or 2.
  void SetShowMyDesktopStatus(std::int32_t status);

  // A participant record message for this record into `command`: 1, 100,
  // 101, 107 (0 without an account id), 102, 104, 105, 106, 108, 120.
  void WriteToCommand(oxhelper::BCommand& command) const;

 private:
  friend class RoleRules;

  oxhelper::ParticipantIdentifier m_identifier;
  std::optional<std::uint32_t> m_accountId;
  std::wstring m_name;
  std::string m_accountPictureURL;
  bool m_visible = false;
  std::uint32_t m_capabilities = 0;
  std::uint32_t m_compatibilityFlags = 0;
  std::int32_t m_showMyDesktopStatus = 0;
  std::int32_t m_roles = 0;
  std::vector<std::uint64_t> m_knownStreamFeatures;
  MeetingAccessControl m_accessControl;
  PermissionValues m_permissionCounts{};
  PermissionValues m_customPermissions{};
};

// The participant table: one record per identifier, in identifier order.
using QuorrelParticipantTable = std::map<oxhelper::ParticipantIdentifier, CQuorrelParticipant>;

}  // namespace oxclientbase::quorrel
