#pragma once
// The role layer of a participant's permissions: how the meeting's default
// rights (role value -> rights map) turn into a record's per-permission
// counts, how the Presenter and Organizer roles are given and taken, and how
// a role change message is applied to the participant table, one presenter
// at a time. Everything runs inside the manager's lock; nothing here locks or
// calls back into the manager. Reading default rights that do not parse
// throws CException before any count or flag changes.

#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelParticipant.h"
#include "participants/RightsMap.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace oxclientbase::quorrel {

// A record whose role flags a role change changed, with the flags it holds afterwards.
using RoleChange = std::pair<oxhelper::ParticipantIdentifier, std::int32_t>;

class RoleRules {
 public:
  // Every count becomes the number of role values of the default rights that
  // share a bit with the record's roles and allow the permission.
  static void RecountRolePermissions(CQuorrelParticipant& record,
                                     const oxhelper::MeetingSetDefaultRightsMessage& defaultRights);
  // Adds (set) or subtracts the permissions that `rights` allows; false, with
  // nothing changed, when the role is already held (set) or not held, or
  // when the record lacks the capability of the role.
  static bool ChangeRoleBasedPermissionValues(CQuorrelParticipant& record, std::int32_t role, bool set,
                                              const oxhelper::RightsMap& rights);
  // Gives or takes role 1 or 4 with the default rights' entry for exactly it.
  static bool ChangeRoleInternal(CQuorrelParticipant& record, std::int32_t role, bool set,
                                 const oxhelper::MeetingSetDefaultRightsMessage& defaultRights);
  static bool SetPresenterRole(CQuorrelParticipant& record, bool set,
                               const oxhelper::MeetingSetDefaultRightsMessage& defaultRights);
  static bool SetOrganizerRole(CQuorrelParticipant& record, bool set,
                               const oxhelper::MeetingSetDefaultRightsMessage& defaultRights);
  // Applies a role change message. `changed` tells whether the message asked
  // for a change; `roleChanges` receives every record whose role flags
  // changed (the target first, then each presenter stripped of its role) with
  // its flags afterwards, also when the result is false. True when every
  // needed role change succeeded.
  static bool ChangeParticipantRoleValue(QuorrelParticipantTable& table,
                                         const oxhelper::MeetingChangeRoleMessage& message,
                                         const oxhelper::MeetingSetDefaultRightsMessage& defaultRights,
                                         bool& changed, std::vector<RoleChange>& roleChanges);
};

}  // namespace oxclientbase::quorrel
