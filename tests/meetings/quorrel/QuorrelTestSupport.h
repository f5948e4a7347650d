#pragma once
// Building blocks of the quorrel manager tests: participant record messages
// and default rights.

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/RightsMap.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>

namespace oxtest::quorrel {

inline oxhelper::ParticipantIdentifier Pid(std::int32_t session, std::int32_t client) {
  return oxhelper::ParticipantIdentifier(session, client);
}

// A participant record message with role flags and capabilities (bit 0 and
// bit 1 let it be made presenter and organizer).
inline oxhelper::BCommand AddCommand(const oxhelper::ParticipantIdentifier& id, std::int32_t roles,
                                     std::uint64_t capabilities = 0x3) {
  oxhelper::MeetingAddParticipantMessage message;
  message.SetSource(id);
  message.GetCommand().AddParamInt(oxhelper::MeetingAddParticipantMessage::kParamType, roles);
  message.GetCommand().AddParamUInt64(oxhelper::MeetingAddParticipantMessage::kParamCapabilities, capabilities);
  return message.GetCommand();
}

using RoleRights = std::map<std::int32_t, std::map<std::int32_t, std::int32_t>>;

inline oxhelper::MeetingSetDefaultRightsMessage DefaultRights(const RoleRights& rights) {
  oxhelper::MeetingSetDefaultRightsMessage message;
  oxhelper::DefaultRightsAlterations alterations;
  for (const auto& [role, map] : rights) {
    auto& target = alterations[role];
    for (const auto& [permission, value] : map) target[static_cast<oxhelper::ParticipantPermission>(permission)] = value;
  }
  message.SetAlterations(alterations);
  return message;
}

}  // namespace oxtest::quorrel
