#pragma once
// Rights in meeting messages: a rights map as one parameter in the packed
// 2-bit form (RightsMap.h), and rights alterations, a map from a key (a role
// value for the meeting's default rights, a participant for its custom
// rights) to a rights map, as one parameter holding a command sequence:
//
//   per key, in ascending key order: length (int32 LE) | the wire form of a
//   command of type 1 without class, 1 = the key (role flags as int32, or an
//   8-byte identifier), 2 = the rights map (packed; length 0 when empty)
//
// No element count; the sequence ends where the parameter ends, and an empty
// map is a parameter of length 0. Reading takes the first element of a key
// and ignores later ones; an element without parameter 2 gives its key an
// empty rights map. A length that cannot be read or that runs past the end,
// or an element that is not a command's wire form, throws CException.

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "participants/RightsMap.h"

#include <cstdint>
#include <map>
#include <string>

namespace oxhelper {

using DefaultRightsAlterations = std::map<std::int32_t, RightsMap>;
using CustomRightsAlterations = std::map<ParticipantIdentifier, RightsMap>;

// A missing parameter reads as an empty map.
RightsMap GetParamRights(const BCommand& command, std::uint8_t id);
// An empty map writes a parameter of length 0.
void SetParamRights(BCommand& command, std::uint8_t id, const RightsMap& rights);

// A missing parameter reads as an empty map; a malformed one throws CException.
template <class Key>
std::map<Key, RightsMap> GetParamRightsAlterations(const BCommand& command, std::uint8_t id);
// Throws CException when the sequence would reach 2^31 bytes.
template <class Key>
void SetParamRightsAlterations(BCommand& command, std::uint8_t id, const std::map<Key, RightsMap>& alterations);

// "{" the entries "permission=value" joined by ", " "}".
std::wstring RightsMapToString(const RightsMap& rights);
// "{" the entries "key=" and the key's rights map joined by ", " "}"; a role
// value prints in decimal, a participant as its signed 64-bit number. A
// malformed parameter prints "malformed (" the reason ")".
template <class Key>
std::wstring RightsAlterationsToString(const BCommand& command, std::uint8_t id);

extern template std::map<std::int32_t, RightsMap> GetParamRightsAlterations<std::int32_t>(const BCommand&,
                                                                                          std::uint8_t);
extern template std::map<ParticipantIdentifier, RightsMap> GetParamRightsAlterations<ParticipantIdentifier>(
    const BCommand&, std::uint8_t);
extern template void SetParamRightsAlterations<std::int32_t>(BCommand&, std::uint8_t, const DefaultRightsAlterations&);
extern template void SetParamRightsAlterations<ParticipantIdentifier>(BCommand&, std::uint8_t,
                                                                      const CustomRightsAlterations&);
extern template std::wstring RightsAlterationsToString<std::int32_t>(const BCommand&, std::uint8_t);
extern template std::wstring RightsAlterationsToString<ParticipantIdentifier>(const BCommand&, std::uint8_t);

}  // namespace oxhelper
