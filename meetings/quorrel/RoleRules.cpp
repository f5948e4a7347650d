/*
 * Keeps a record's role flags and its per-permission counts in step. A role change message enters
 * at ChangeParticipantRoleValue, which compares the old and new flags and goes through
 * SetOrganizerRole or SetPresenterRole to ChangeRoleInternal, where the counts move first and the
 * flag second. RecountRolePermissions takes the other way and builds the counts anew from the
 * flags. Flags and counts must change together, because the next change reads the flags to decide
 * whether the counts may move at all.
 */
#include "meetings/quorrel/RoleRules.h"

#include "meetings/quorrel/QuorrelLog.h"
#include "participants/ParticipantRole.h"

#include <boost/format.hpp>

namespace oxclientbase::quorrel {

void RoleRules::RecountRolePermissions(CQuorrelParticipant& record,
                                       const oxhelper::MeetingSetDefaultRightsMessage& defaultRights) {
  const auto alterations = defaultRights.GetAlterations();
  CQuorrelParticipant::PermissionValues counts{};
  for (const auto& [roleValue, rights] : alterations) {
    // One shared bit is enough: roles 5 take in the entries for 1, 4 and 5, so a permission
    // granted in all three ends with a count of 3, while an entry for 2 is skipped.
    if (oxhelper::MaskRoles(record.m_roles, roleValue) == 0) continue;
    for (const auto& [permission, value] : rights) {
      if (value != oxhelper::Permission_Granted) continue;
      // The id becomes an array index below; one outside the array is dropped and the remaining
      // rights still count.
      if (permission < 0 || static_cast<std::size_t>(permission) >= kQuorrelPermissionCount) continue;
      ++counts[static_cast<std::size_t>(permission)];
    }
  }
  // Replaces the counts as a whole, so a permission that is no longer granted falls back to 0.
  record.m_permissionCounts = counts;
}

bool RoleRules::ChangeRoleBasedPermissionValues(CQuorrelParticipant& record, std::int32_t role, bool set,
                                                const oxhelper::RightsMap& rights) {
  const bool has = oxhelper::MaskRoles(record.m_roles, role) != 0;
  if (set) {
    if (has) {
      QuorrelLog(300, boost::wformat(L"%1% - role already set for pid = %2%") %
                           L"ChangeRoleBasedPermissionValues" % record.GetIdentifier());
      return false;
    }
    if (role == oxhelper::Role_Organizer) {
      if (!record.Can(1)) return false;
    } else if (role == oxhelper::Role_Presenter) {
      if (!record.Can(0)) return false;
    } else {
      return false;
    }
  } else if (!has) {
    QuorrelLog(300, boost::wformat(L"%1% - role already reset for pid = %2%") % L"ChangeRoleBasedPermissionValues" %
                         record.GetIdentifier());
    return false;
  }
  for (const auto& [permission, value] : rights) {
    if (value != oxhelper::Permission_Granted) continue;
    if (permission < 0 || static_cast<std::size_t>(permission) >= kQuorrelPermissionCount) continue;
    // Counting lets two roles grant the same permission: from 2, taking one role leaves 1. A take
    // undoes an earlier give only with the same granted rights, since the record does not keep
    // what was added.
    record.m_permissionCounts[static_cast<std::size_t>(permission)] += set ? 1 : -1;
  }
  return true;
}

bool RoleRules::ChangeRoleInternal(CQuorrelParticipant& record, std::int32_t role, bool set,
                                   const oxhelper::MeetingSetDefaultRightsMessage& defaultRights) {
  const auto alterations = defaultRights.GetAlterations();
  const auto entry = alterations.find(role);
  if (entry == alterations.end()) {
    QuorrelLog(300, boost::wformat(L"%1% - default rights not found") % L"ChangeRoleInternal");
    return false;
  }
  // Must run before the flag changes: it reads the flags to see whether the role is held, and
  // would refuse a role whose flag was already set.
  if (!ChangeRoleBasedPermissionValues(record, role, set, entry->second)) return false;
  const bool holds = (record.m_roles & role) == role;
  if (set) {
    if (holds) return false;
    oxhelper::AddRole(record.m_roles, role);
    return true;
  }
  if ((record.m_roles & role) == 0) return false;
  // Clears only this role's bit: roles 5 without role 4 leave 1.
  oxhelper::MaskRolesAssign(record.m_roles, oxhelper::InvertRoles(role));
  return true;
}

bool RoleRules::SetPresenterRole(CQuorrelParticipant& record, bool set,
                                 const oxhelper::MeetingSetDefaultRightsMessage& defaultRights) {
  if (!record.MayBecomePresenter()) return false;
  return ChangeRoleInternal(record, oxhelper::Role_Presenter, set, defaultRights);
}

bool RoleRules::SetOrganizerRole(CQuorrelParticipant& record, bool set,
                                 const oxhelper::MeetingSetDefaultRightsMessage& defaultRights) {
  if (!record.MayBecomeOrganizer()) return false;
  return ChangeRoleInternal(record, oxhelper::Role_Organizer, set, defaultRights);
}

bool RoleRules::ChangeParticipantRoleValue(QuorrelParticipantTable& table,
                                           const oxhelper::MeetingChangeRoleMessage& message,
                                           const oxhelper::MeetingSetDefaultRightsMessage& defaultRights,
                                           bool& changed, std::vector<RoleChange>& roleChanges) {
  static constexpr const wchar_t* kName = L"ChangeParticipantRoleValue";
  changed = false;
  const auto target = message.GetParticipantToBeChanged();
  if (target == oxhelper::ParticipantIdentifier()) {
    QuorrelLog(300, boost::wformat(L"%1% - no real pid set") % kName);
    return false;
  }
  const auto found = table.find(target);
  if (found == table.end()) {
    QuorrelLog(300, boost::wformat(L"%1% - participantId %2% not found") % kName % target);
    return false;
  }
  CQuorrelParticipant& record = found->second;
  // A message without a role value counts as 0 and so asks for both roles to be taken.
  const std::int32_t newRoles = message.GetNewRoleValue().value_or(0);
  const std::int32_t oldRoles = record.GetRoles();
  if (newRoles == oldRoles) {
    QuorrelLog(300, boost::wformat(L"%1% - nothing to be changed for pid %2%") % kName % target);
    return false;
  }
  bool ok = true;
  // The exclusive or leaves the bits that differ: from 1 to 4 it gives 5, so one role is taken and
  // the other given. Bits other than these two roles are not applied.
  if (((newRoles ^ oldRoles) & oxhelper::Role_Organizer) != 0) {
    ok = SetOrganizerRole(record, (newRoles & oxhelper::Role_Organizer) != 0, defaultRights);
  }
  // Not tried once the organizer step has failed; an organizer change that succeeded is kept when
  // this step fails.
  if (ok && ((newRoles ^ oldRoles) & oxhelper::Role_Presenter) != 0) {
    ok = SetPresenterRole(record, (newRoles & oxhelper::Role_Presenter) != 0, defaultRights);
  }
  if (!ok) QuorrelLog(300, boost::wformat(L"%1% - pid %2% role could not be changed") % kName % target);
  // Compares flags instead of asking `ok`, so that a half-done change is reported too.
  if (record.GetRoles() != oldRoles) roleChanges.emplace_back(target, record.GetRoles());
  // The meeting control has already made the new presenter the only one:
  // every other presenter is stripped even when the target refused the role.
  if ((newRoles & oxhelper::Role_Presenter) != 0) {
    // Only values change here, no entry is added or removed, so the loop over the table stays
    // valid.
    for (auto& [identifier, other] : table) {
      if (identifier == target || !other.IsPresenter()) continue;
      const std::int32_t before = other.GetRoles();
      SetPresenterRole(other, false, defaultRights);
      if (other.GetRoles() != before) roleChanges.emplace_back(identifier, other.GetRoles());
    }
  }
  changed = true;
  return ok;
}

}  // namespace oxclientbase::quorrel
