#pragma once
// Building blocks of the quorrel manager tests: participant record messages
// and default rights.

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/MeetingSetDefaultRightsMessage.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "participants/RightsMap.h"
#include "tests/peers/wire/WireBCommand.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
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

// A stream descriptor of a source, id and stream type.
inline oxhelper::DataStream Stream(std::uint32_t id, const oxhelper::ParticipantIdentifier& source, std::uint32_t type,
                                   std::uint64_t requiredFeatures = 0) {
  oxhelper::DataStream stream;
  stream.m_streamId = id;
  stream.m_sourceParticipant = source;
  stream.m_streamType = type;
  stream.m_features = requiredFeatures;
  return stream;
}

// A command as the peers read it from its bytes.
inline std::optional<oxtest::peers::WireBCommand> Wire(const oxhelper::BCommand& command) {
  const auto bytes = command.Serialize();
  return oxtest::peers::WireBCommand::Parse(bytes.second.get(), bytes.first);
}

}  // namespace oxtest::quorrel
