/*
 * Reads and writes one participant's data directly in the parameters of its message, so there is
 * no second set of fields to keep in step. Each accessor that touches m_message takes m_mutex
 * itself; the tests such as HasRole and IsFullyCompatible go through a getter and must not lock on
 * their own, because std::shared_mutex is not recursive. A received change comes in through
 * Update, which lets CopyBCommandParams build a merged command and then swaps the whole message
 * under the exclusive lock.
 */
#include "participants/CParticipant.h"

#include "core/commands/MeetingBCommand.h"
#include "core/commands/StreamData.h"
#include "participants/CompatibilityFlags.h"
#include "participants/ParticipantRole.h"
#include "platform/LittleEndian.h"

#include <mutex>

namespace oxhelper {

using ParticipantMessage = MeetingAddParticipantMessage;

// Takes no lock, since no other thread can know the record before the constructor ends. The same
// holds for the other constructors and their own m_mutex.
CParticipant::CParticipant(const ParticipantIdentifier& identifier, std::int32_t roles, const std::wstring& name,
                           std::optional<std::int32_t> accountId, bool visible,
                           DesktopSharingStatus showMyDesktopStatus,
                           const std::vector<std::uint64_t>& knownStreamFeatures, std::int32_t compatibilityFlags,
                           const std::string& accountPictureURL) {
  BCommand& command = m_message.GetCommand();
  SetParamParticipantIdentifier(command, ParticipantMessage::kParamSource, identifier);
  command.AddParamInt(ParticipantMessage::kParamType, roles);
  command.AddParamString(ParticipantMessage::kParamName, name);
  // Left out instead of written as 0, so that GetAccountId can tell an account id of 0 from no
  // account.
  if (accountId) command.AddParamInt(ParticipantMessage::kParamAccountID, *accountId);
  command.AddParamBool(ParticipantMessage::kParamVisible, visible);
  command.AddParamInt(ParticipantMessage::kParamShowMyDesktopStatus, showMyDesktopStatus);
  SetParamUInt64List(command, ParticipantMessage::kParamKnownStreamFeatures, knownStreamFeatures);
  command.AddParamInt(ParticipantMessage::kParamCompatibilityFlags, compatibilityFlags);
  command.AddParamStringAOrEmpty(ParticipantMessage::kParamAccountPictureURL, accountPictureURL);
  command.AddParamUInt64(ParticipantMessage::kParamSupportedStreamCompression, GetSupportedStreamCompression());
}

// Name, visibility, desktop-sharing status and features are not written, so their getters meet
// missing parameters.
CParticipant::CParticipant(const ParticipantIdentifier& identifier) {
  BCommand& command = m_message.GetCommand();
  SetParamParticipantIdentifier(command, ParticipantMessage::kParamSource, identifier);
  command.AddParamInt(ParticipantMessage::kParamType, Role_Unknown);
  command.AddParamInt(ParticipantMessage::kParamCompatibilityFlags, 0);
}

CParticipant::CParticipant(const BCommand& command) {
  m_message.GetCommand().AddParamInt(ParticipantMessage::kParamType, Role_Spectator);
  // The assignment replaces the message instead of merging into it, so the Spectator role set
  // above stays only when the command has another type.
  if (command.GetCommandType() == ParticipantMessage::kCommandType) m_message = ParticipantMessage(command);
}

// Locks the source only. The message is assigned in the body and not in an initialiser list,
// because the lock must be held before the source is read; the mutex itself is not copied.
CParticipant::CParticipant(const CParticipant& other) {
  std::shared_lock theirs(other.m_mutex);
  m_message = other.m_message;
}

CParticipant& CParticipant::operator=(const CParticipant& other) {
  // Without this test a self-assignment would lock one mutex twice.
  if (this == &other) return *this;
  std::unique_lock mine(m_mutex, std::defer_lock);
  std::shared_lock theirs(other.m_mutex, std::defer_lock);
  // std::lock takes both without a fixed order and without deadlock, even when one thread runs a =
  // b while another runs b = a.
  std::lock(mine, theirs);
  m_message = other.m_message;
  return *this;
}

CParticipant::~CParticipant() = default;

ParticipantIdentifier CParticipant::GetIdentifier() const {
  std::shared_lock lock(m_mutex);
  return GetParamParticipantIdentifier(m_message.GetCommand(), ParticipantMessage::kParamSource);
}

bool CParticipant::HasValidIdentifier() const { return GetIdentifier() != ParticipantIdentifier(); }

std::int32_t CParticipant::GetRole() const {
  std::shared_lock lock(m_mutex);
  // The found flag in the first half of the pair is dropped, here and in the getters below except
  // GetAccountId, so a caller is not told that a parameter is missing.
  return m_message.GetCommand().GetParamInt(ParticipantMessage::kParamType).second;
}

void CParticipant::SetRole(std::int32_t roles) {
  std::unique_lock lock(m_mutex);
  m_message.GetCommand().AddParamInt(ParticipantMessage::kParamType, roles);
}

bool CParticipant::HasRole(std::int32_t roles) const { return MaskRoles(GetRole(), roles) != 0; }

// Masks the role itself instead of calling HasRole, which is virtual; an override of HasRole
// therefore does not change this answer or that of IsOrganizer.
bool CParticipant::IsPresenter() const { return MaskRoles(GetRole(), Role_Presenter) != 0; }

bool CParticipant::IsOrganizer() const { return MaskRoles(GetRole(), Role_Organizer) != 0; }

std::wstring CParticipant::GetName() const {
  std::shared_lock lock(m_mutex);
  return m_message.GetCommand().GetParamString(ParticipantMessage::kParamName).second;
}

void CParticipant::SetName(const std::wstring& name) {
  std::unique_lock lock(m_mutex);
  m_message.GetCommand().AddParamString(ParticipantMessage::kParamName, name);
}

bool CParticipant::IsVisible() const {
  std::shared_lock lock(m_mutex);
  return m_message.GetCommand().GetParamBool(ParticipantMessage::kParamVisible).second;
}

void CParticipant::SetVisible(bool visible) {
  std::unique_lock lock(m_mutex);
  m_message.GetCommand().AddParamBool(ParticipantMessage::kParamVisible, visible);
}

DesktopSharingStatus CParticipant::GetShowMyDesktopStatus() const {
  std::shared_lock lock(m_mutex);
  return m_message.GetCommand().GetParamInt(ParticipantMessage::kParamShowMyDesktopStatus).second;
}

void CParticipant::SetShowMyDesktopStatus(DesktopSharingStatus status) {
  std::unique_lock lock(m_mutex);
  m_message.GetCommand().AddParamInt(ParticipantMessage::kParamShowMyDesktopStatus, status);
}

std::uint64_t CParticipant::GetKnownStreamFeature(std::int64_t streamType) const {
  if (streamType < 1) return 0;
  std::shared_lock lock(m_mutex);
  const ByteArrayTuple features = m_message.GetCommand().GetParam(ParticipantMessage::kParamKnownStreamFeatures);
  // The list is a run of 8-byte entries indexed by stream type. With 24 bytes there are 24 / 8 = 3
  // entries, 0 to 2: type 2 reads bytes 16 to 23 and type 3 gives 0. The division also drops an
  // incomplete last entry, so the load never passes the end. The cast to unsigned is harmless
  // because values below 1 have already left.
  if (!features.second || static_cast<std::uint64_t>(streamType) >= features.first / 8) return 0;
  return oxplatform::LoadLE<std::uint64_t>(features.second.get() + 8 * streamType);
}

std::vector<std::uint64_t> CParticipant::GetKnownStreamFeatures() const {
  std::shared_lock lock(m_mutex);
  return GetParamUInt64List(m_message.GetCommand(), ParticipantMessage::kParamKnownStreamFeatures);
}

std::int32_t CParticipant::GetCompatibilityFlags() const {
  std::shared_lock lock(m_mutex);
  return m_message.GetCommand().GetParamInt(ParticipantMessage::kParamCompatibilityFlags).second;
}

bool CParticipant::IsFullyCompatible(std::int32_t requiredFlags) const {
  // The qualification is needed: inside the class the plain name would find this one-argument
  // member and not the free function.
  return oxhelper::IsFullyCompatible(requiredFlags, GetCompatibilityFlags());
}

std::optional<std::int32_t> CParticipant::GetAccountId() const {
  std::shared_lock lock(m_mutex);
  const auto [found, value] = m_message.GetCommand().GetParamInt(ParticipantMessage::kParamAccountID);
  if (found == 0) return std::nullopt;
  return value;
}

void CParticipant::SetAccountId(std::optional<std::int32_t> accountId) {
  std::unique_lock lock(m_mutex);
  if (accountId) {
    m_message.GetCommand().AddParamInt(ParticipantMessage::kParamAccountID, *accountId);
  } else {
    m_message.GetCommand().RemoveParam(ParticipantMessage::kParamAccountID);
  }
}

std::string CParticipant::GetAccountPictureURL() const {
  std::shared_lock lock(m_mutex);
  return m_message.GetCommand().GetParamStringA(ParticipantMessage::kParamAccountPictureURL).second;
}

void CParticipant::SetAccountPictureURL(const std::string& url) {
  std::unique_lock lock(m_mutex);
  m_message.GetCommand().AddParamStringAOrEmpty(ParticipantMessage::kParamAccountPictureURL, url);
}

BCommand CParticipant::GetCommand() const {
  std::shared_lock lock(m_mutex);
  return m_message.GetCommand();
}

void CParticipant::Update(const MeetingAddParticipantMessage& message) {
  // Built once, on the first call, and before the lock is taken. It holds 3 + 11 = 14 ids;
  // everything else in the message is skipped by the merge.
  static const std::set<std::uint8_t> kUpdatableIds = [] {
    std::set<std::uint8_t> ids{ParticipantMessage::kParamName, ParticipantMessage::kParamAccountID,
                               ParticipantMessage::kParamAccountPictureURL};
    for (std::uint8_t id = 109; id <= 119; ++id) ids.insert(id);
    return ids;
  }();
  std::unique_lock lock(m_mutex);
  // A parameter that the message does not carry keeps its old value, so an update cannot remove a
  // name or an account id, only replace it or make it empty.
  m_message = ParticipantMessage(CopyBCommandParams(m_message.GetCommand(), message.GetCommand(), kUpdatableIds));
}

BCommand CopyBCommandParams(const BCommand& base, const BCommand& update, const std::set<std::uint8_t>& allowedIds) {
  BCommand result = base;
  // Walks the update and not the base, so whatever the update lacks stays as it was. With base
  // {100, 101}, update {100, 101, 107} and {101, 107} allowed, the result keeps the base's 100,
  // takes the new 101 and gains 107.
  for (const auto& [id, param] : update.GetParams()) {
    if (allowedIds.count(id) == 0) continue;
    if (param.len == 0 || !param.data) {
      result.AddEmptyParam(id);
    } else {
      result.AddParamByteArray(id, ByteArrayTuple(static_cast<std::uint32_t>(param.len), param.data));
    }
  }
  return result;
}

}  // namespace oxhelper
