/*
 * Holds what a meeting knows about one participant and answers questions about roles,
 * capabilities, permissions and stream features from it. A record is built from a participant
 * record message, its role permissions are counted once during construction, and WriteToCommand
 * turns it back into such a message. Capabilities are fixed bits of the client, while permissions
 * come from counts that custom grants or revocations override. Nothing here takes a lock, so
 * callers have to reach a shared record through the manager's executors.
 */
#include "meetings/quorrel/CQuorrelParticipant.h"

#include "core/runtime/StringConversion.h"
#include "meetings/quorrel/RoleRules.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/MeetingMessage.h"
#include "participants/ParticipantRole.h"

#include <bitset>
#include <stdexcept>
#include <utility>

namespace oxclientbase::quorrel {

namespace {

// Parameter 103 of a participant record message: the account's meeting access control.
constexpr std::uint8_t kParamRecordAccessControl = 103;

// Any value other than 0 in an entry restricts. The May functions below need both an entry of 0
// and the matching capability bit, so neither alone is enough.
bool AccessRestricted(const MeetingAccessControl& access, std::uint8_t entry) { return access.Get(entry) != 0; }

}  // namespace

CQuorrelParticipant::CQuorrelParticipant(const oxhelper::ParticipantIdentifier& identifier,
                                         std::optional<std::uint32_t> accountId, std::wstring name,
                                         std::string accountPictureURL, std::int32_t roles,
                                         std::uint32_t capabilities,
                                         const oxhelper::MeetingSetDefaultRightsMessage& defaultRights,
                                         std::uint32_t compatibilityFlags, std::int32_t showMyDesktopStatus,
                                         std::vector<std::uint64_t> knownStreamFeatures,
                                         MeetingAccessControl accessControl)
    : m_identifier(identifier),
      m_accountId(accountId),
      m_name(std::move(name)),
      m_accountPictureURL(std::move(accountPictureURL)),
      m_capabilities(capabilities),
      m_compatibilityFlags(compatibilityFlags),
      m_showMyDesktopStatus(oxhelper::ClampToTriState(showMyDesktopStatus)),
      m_roles(roles),
      m_knownStreamFeatures(std::move(knownStreamFeatures)),
      m_accessControl(std::move(accessControl)) {
  // The recount receives the object itself, so it has to run in the body, once the initializer
  // list has set the roles.
  RoleRules::RecountRolePermissions(*this, defaultRights);
  // With every entry at reset, AllowedTo follows the role counts until SetCustomPermission is
  // called.
  m_customPermissions.fill(oxhelper::Permission_Reset);
}

CQuorrelParticipant CQuorrelParticipant::FromAddCommand(const oxhelper::BCommand& command,
                                                        const oxhelper::MeetingSetDefaultRightsMessage& defaultRights) {
  using Message = oxhelper::MeetingAddParticipantMessage;
  const Message message(command);
  const oxhelper::BCommand& c = message.GetCommand();

  std::int32_t roles = c.GetParamInt(Message::kParamType).second;
  // Has to happen before construction, because the constructor already counts the permissions that
  // belong to the roles.
  if (roles == 0) roles = oxhelper::Role_Spectator;
  // The record carries 0 for a participant without an account (as it is
  // written, below): 0 is no account number, so it reads back as none.
  std::optional<std::uint32_t> accountId;
  if (const auto [found, value] = c.GetParamUInt(Message::kParamAccountID); found != 0 && value != 0) accountId = value;
  // The parameter is 64 bits wide, but only the low 32 bits are kept.
  const auto capabilities = static_cast<std::uint32_t>(c.GetParamUInt64(Message::kParamCapabilities).second);
  CQuorrelParticipant record(message.GetSource(), accountId, c.GetParamString(Message::kParamName).second,
                             c.GetParamStringA(Message::kParamAccountPictureURL).second, roles, capabilities,
                             defaultRights, c.GetParamUInt(Message::kParamCompatibilityFlags).second,
                             c.GetParamInt(Message::kParamShowMyDesktopStatus).second,
                             oxhelper::GetParamUInt64List(c, Message::kParamKnownStreamFeatures), ReadAccessControl(c));
  record.m_visible = c.GetParamBool(Message::kParamVisible).second;
  return record;
}

MeetingAccessControl CQuorrelParticipant::ReadAccessControl(const oxhelper::BCommand& command) {
  // A parameter that is absent and one whose lookup reports 0 both end in the default access
  // control, so the parsing constructor runs only when there is something to read.
  if (!command.HasParam(kParamRecordAccessControl) || command.GetParam(kParamRecordAccessControl).first == 0) {
    return MeetingAccessControl(0);
  }
  return MeetingAccessControl(kParamRecordAccessControl, command);
}

CQuorrelParticipant::~CQuorrelParticipant() = default;

bool CQuorrelParticipant::IsPresenter() const { return oxhelper::MaskRoles(m_roles, oxhelper::Role_Presenter) != 0; }

bool CQuorrelParticipant::IsOrganizer() const { return oxhelper::MaskRoles(m_roles, oxhelper::Role_Organizer) != 0; }

bool CQuorrelParticipant::IsPresenterOrOrganizer() const { return IsPresenter() || IsOrganizer(); }

bool CQuorrelParticipant::IsNeitherPresenterNorOrganizer() const { return !IsPresenterOrOrganizer(); }

bool CQuorrelParticipant::HasIdentifier() const { return m_identifier != oxhelper::ParticipantIdentifier(); }

// A negative number becomes a huge index in the cast, so test() throws for it just as for one past
// the last capability, and both answer false. With capabilities 0x1080 (bits 7 and 12), Can(7) is
// true, Can(8) and Can(-1) are false.
bool CQuorrelParticipant::Can(std::int32_t capability) const {
  const std::bitset<kQuorrelCapabilityCount> bits(m_capabilities);
  try {
    return bits.test(static_cast<std::size_t>(capability));
  } catch (const std::out_of_range&) {
    return false;
  }
}

// A custom value wins over the roles in both directions: revoked with a count of 2 is false,
// granted with a count of 0 is true. Only at reset does the count decide, and one role granting
// the permission is then enough.
bool CQuorrelParticipant::AllowedTo(std::int32_t permission) const {
  if (permission < 0 || static_cast<std::size_t>(permission) >= kQuorrelPermissionCount) return false;
  const auto index = static_cast<std::size_t>(permission);
  if (m_customPermissions[index] == oxhelper::Permission_Granted) return true;
  if (m_customPermissions[index] == oxhelper::Permission_Revoked) return false;
  return m_permissionCounts[index] > 0;
}

bool CQuorrelParticipant::MayBecomePresenter() const { return !AccessRestricted(m_accessControl, 0) && Can(0); }

bool CQuorrelParticipant::MayBecomeOrganizer() const { return !AccessRestricted(m_accessControl, 7) && Can(1); }

bool CQuorrelParticipant::MayShareFilesWithPresenters() const { return Can(7) && !AccessRestricted(m_accessControl, 5); }

bool CQuorrelParticipant::MayDownloadSharedFiles() const { return Can(8) && !AccessRestricted(m_accessControl, 6); }

std::uint64_t CQuorrelParticipant::GetStreamFeatures(std::int64_t streamType) const {
  // The stream type is the index into the announced list, so three masks serve types 0 to 2 and
  // type 3 yields 0. The sign is checked first, since the cast would turn a negative type into a
  // large index.
  if (streamType < 0 || static_cast<std::uint64_t>(streamType) >= m_knownStreamFeatures.size()) return 0;
  return m_knownStreamFeatures[static_cast<std::size_t>(streamType)];
}

// Passing false stores a revocation that outweighs the roles; it does not return the permission to
// reset. Numbers out of range are ignored.
void CQuorrelParticipant::SetCustomPermission(std::int32_t permission, bool allow) {
  if (permission < 0 || static_cast<std::size_t>(permission) >= kQuorrelPermissionCount) return;
  m_customPermissions[static_cast<std::size_t>(permission)] =
      allow ? oxhelper::Permission_Granted : oxhelper::Permission_Revoked;
}

void CQuorrelParticipant::SetShowMyDesktopStatus(std::int32_t status) {
  // Clamped as in the constructor, so the field never holds an unclamped status.
  m_showMyDesktopStatus = oxhelper::ClampToTriState(status);
}

// Custom permissions and role counts are not written: FromAddCommand recounts from the roles and
// the default rights it is given, and starts with no custom values.
void CQuorrelParticipant::WriteToCommand(oxhelper::BCommand& command) const {
  using Message = oxhelper::MeetingAddParticipantMessage;
  Message message;
  oxhelper::BCommand& c = message.GetCommand();
  message.SetSource(m_identifier);
  c.AddParamInt(Message::kParamType, m_roles);
  c.AddParamString(Message::kParamName, m_name);
  // The cast keeps the 32 bits, so an account id of 3000000000 is written as -1294967296.
  c.AddParamInt(Message::kParamAccountID, static_cast<std::int32_t>(m_accountId.value_or(0)));
  c.AddParamBool(Message::kParamVisible, m_visible);
  c.AddParamInt(Message::kParamShowMyDesktopStatus, m_showMyDesktopStatus);
  oxhelper::SetParamUInt64List(c, Message::kParamKnownStreamFeatures, m_knownStreamFeatures);
  c.AddParamInt(Message::kParamCompatibilityFlags, static_cast<std::int32_t>(m_compatibilityFlags));
  c.AddParamStringAOrEmpty(Message::kParamAccountPictureURL, m_accountPictureURL);
  c.AddParamUInt64(Message::kParamCapabilities, m_capabilities);
  // The assignment replaces whatever the caller's command held before; nothing is merged.
  command = c;
}

}  // namespace oxclientbase::quorrel
