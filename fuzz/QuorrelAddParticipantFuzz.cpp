// Feeds a meeting participant manager's implementation with arbitrary
// participant record messages, role change messages and default rights.
// Input: records of a kind byte (mod 3: 0 add command, 1 role change, 2 new
// default rights alterations), a 16-bit little-endian length and that many
// bytes (the wire form of a command for kinds 0 and 1, the raw alterations
// parameter for kind 2). The manager starts with the default rights
// {1: {0: 1, 5: 1}, 4: {3: 1}}.
//
// Fails on an exception other than CException, on a permission count below
// zero or a custom value outside 1 to 3, on a table key that is not its
// record's identifier or is the null identifier, on a table changed by an
// add that threw, and on record bytes past their bounds or not the table's
// own count; and when a record read, written and read again differs.
#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "fuzz/FuzzSupport.h"
#include "meetings/MeetingChangeRoleMessage.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "meetings/quorrel/CQuorrelParticipant.h"
#include "meetings/quorrel/ManagerImpl.h"
#include "meetings/quorrel/RoleRules.h"
#include "participants/RightsMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace oxfuzz::quorrel_add_participant_fuzz {

using oxclientbase::quorrel::CQuorrelParticipant;
using oxclientbase::quorrel::ManagerImpl;

oxhelper::MeetingSetDefaultRightsMessage InitialRights() {
  oxhelper::MeetingSetDefaultRightsMessage message;
  oxhelper::DefaultRightsAlterations alterations;
  alterations[1][oxhelper::ParticipantPermission(0)] = 1;
  alterations[1][oxhelper::ParticipantPermission(5)] = 1;
  alterations[4][oxhelper::ParticipantPermission(3)] = 1;
  message.SetAlterations(alterations);
  return message;
}

// What an add that throws must leave as it was: every identifier with its roles and counts.
struct RecordState {
  oxhelper::ParticipantIdentifier identifier;
  std::int32_t roles = 0;
  CQuorrelParticipant::PermissionValues counts{};
  bool operator==(const RecordState&) const = default;
};

std::vector<RecordState> Snapshot(const ManagerImpl& impl) {
  std::vector<RecordState> snapshot;
  for (const auto& [key, record] : impl.Participants()) {
    snapshot.push_back({key, record.GetRoles(), record.GetPermissionCounts()});
  }
  return snapshot;
}

// A record read from a command, written and read again is the same record
// (a record without an account id is written with 0, which reads back as none).
void CheckRoundTrip(const oxhelper::BCommand& command, const oxhelper::MeetingSetDefaultRightsMessage& rights) {
  std::optional<CQuorrelParticipant> first;
  try {
    first.emplace(CQuorrelParticipant::FromAddCommand(command, rights));
  } catch (const oxhelper::CException&) {
    return;
  }
  oxhelper::BCommand written(command.GetCommandType());
  first->WriteToCommand(written);
  const CQuorrelParticipant again = CQuorrelParticipant::FromAddCommand(written, rights);
  if (again.GetIdentifier() != first->GetIdentifier() || again.GetAccountId() != first->GetAccountId() ||
      again.GetName() != first->GetName() || again.GetAccountPictureURL() != first->GetAccountPictureURL() ||
      again.IsVisible() != first->IsVisible() || again.GetCapabilities() != first->GetCapabilities() ||
      again.GetCompatibilityFlags() != first->GetCompatibilityFlags() ||
      again.GetShowMyDesktopStatus() != first->GetShowMyDesktopStatus() || again.GetRoles() != first->GetRoles() ||
      again.GetKnownStreamFeatures() != first->GetKnownStreamFeatures() ||
      again.GetPermissionCounts() != first->GetPermissionCounts() ||
      again.GetCustomPermissions() != first->GetCustomPermissions()) {
    std::abort();
  }
}

void CheckInvariants(const ManagerImpl& impl) {
  std::size_t bytes = 0;
  for (const auto& [key, record] : impl.Participants()) {
    if (key != record.GetIdentifier() || key == oxhelper::ParticipantIdentifier()) std::abort();
    if (ManagerImpl::RecordBytes(record) > ManagerImpl::kMaxRecordBytes) std::abort();
    bytes += ManagerImpl::RecordBytes(record);
    for (std::int32_t count : record.GetPermissionCounts()) {
      if (count < 0) std::abort();
    }
    for (std::int32_t value : record.GetCustomPermissions()) {
      if (value < 1 || value > 3) std::abort();
    }
  }
  if (bytes != impl.GetRecordTableBytes() || bytes > ManagerImpl::kMaxRecordTableBytes) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;

  ManagerImpl impl;
  oxhelper::MeetingSetDefaultRightsMessage rights = InitialRights();
  oxfuzz::KindRecords records(data, size);
  while (const auto next = records.Next()) {
    const std::uint8_t kind = next->kind % 3;
    const std::uint8_t* bytes = next->bytes;
    const std::size_t length = next->length;

    if (kind == 2) {
      oxhelper::MeetingSetDefaultRightsMessage next;
      next.GetCommand().AddParam(oxhelper::MeetingSetDefaultRightsMessage::kParamAlterations, bytes, length);
      rights = next;
      // New default rights are counted again on every record; alterations
      // that do not parse throw before any count changes.
      try {
        impl.RunOnImpl([&](ManagerImpl& locked) {
          locked.ForEachParticipant([&](CQuorrelParticipant& record) {
            oxclientbase::quorrel::RoleRules::RecountRolePermissions(record, rights);
          });
        });
      } catch (const oxhelper::CException&) {
      }
      CheckInvariants(impl);
      continue;
    }

    oxhelper::BCommand command;
    if (command.TryDeserialize(bytes, length) == 0) continue;
    if (kind == 0) {
      CheckRoundTrip(command, rights);
      const auto before = impl.RunOnImplConst([](const ManagerImpl& locked) { return Snapshot(locked); });
      try {
        impl.RunOnImpl([&](ManagerImpl& locked) { return locked.AddParticipant(command, rights); });
      } catch (const oxhelper::CException&) {
        if (impl.RunOnImplConst([](const ManagerImpl& locked) { return Snapshot(locked); }) != before) std::abort();
      }
    } else {
      const oxhelper::MeetingChangeRoleMessage message(command);
      try {
        impl.RunOnImpl([&](ManagerImpl& locked) {
          bool changed = false;
          std::vector<oxclientbase::quorrel::RoleChange> changes;
          locked.ChangeParticipantRoleValue(message, rights, changed, changes);
          for (const auto& [identifier, roles] : changes) {
            const auto found = locked.Participants().find(identifier);
            if (found == locked.Participants().end() || found->second.GetRoles() != roles) std::abort();
          }
        });
      } catch (const oxhelper::CException&) {
      }
    }
    if (!impl.IsLockFree()) std::abort();
    impl.RunOnImplConst([](const ManagerImpl& locked) { CheckInvariants(locked); });
  }
  return 0;
}

}  // namespace oxfuzz::quorrel_add_participant_fuzz
