/*
 * Packs a list of participant identifiers into a single command parameter, one fixed-size form
 * after another in list order.
 */
#include "core/commands/IdentifierList.h"

#include <array>

namespace oxhelper {

void AddParamIdentifierList(BCommand& command, std::uint8_t id, const std::vector<ParticipantIdentifier>& list) {
  if (list.empty()) {
    command.AddEmptyParam(id);
    return;
  }
  std::vector<std::uint8_t> bytes;
  // The size is known beforehand, so the buffer is allocated once: three identifiers of 8 bytes
  // need 24.
  bytes.reserve(list.size() * ParticipantIdentifier::kWireSize);
  for (const ParticipantIdentifier& identifier : list) {
    const std::array<std::uint8_t, ParticipantIdentifier::kWireSize> form = identifier.ToParamBytes();
    bytes.insert(bytes.end(), form.begin(), form.end());
  }
  command.AddParam(id, bytes.data(), bytes.size());
}

}  // namespace oxhelper
