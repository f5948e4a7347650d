/*
 * Turns rights maps and maps of rights alterations into command parameters, back again, and into
 * printable text. Writing goes from the inside out: each entry becomes an element command with its
 * key and packed rights, the serialized elements are joined, and the result is stored as one
 * parameter; reading takes the same steps backwards. The templates differ between role values and
 * participants only in three overloaded key helpers, so a further key type needs those and its own
 * explicit instantiations.
 */
#include "meetings/RightsAlterations.h"

#include "core/commands/ByteArrayHelper.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/StringConversion.h"

#include <sstream>
#include <string_view>
#include <vector>

namespace oxhelper {

namespace {

// These numbers are part of the wire form, shared by the writer and the reader below. The element
// type is written but not checked on reading.
constexpr std::uint8_t kAlterationElementType = 1;
constexpr std::uint8_t kAlterationKeyParam = 1;
constexpr std::uint8_t kAlterationRightsParam = 2;

// The unused pointer picks the overload: the two readers differ only in their return type, which
// C++ does not use to choose between overloads.
std::int32_t ReadAlterationKey(const BCommand& element, std::int32_t*) {
  return element.GetParamInt(kAlterationKeyParam).second;
}

ParticipantIdentifier ReadAlterationKey(const BCommand& element, ParticipantIdentifier*) {
  return GetParamParticipantIdentifier(element, kAlterationKeyParam);
}

void WriteAlterationKey(BCommand& element, std::int32_t key) { element.AddParamInt(kAlterationKeyParam, key); }

void WriteAlterationKey(BCommand& element, const ParticipantIdentifier& key) {
  SetParamParticipantIdentifier(element, kAlterationKeyParam, key);
}

void PrintAlterationKey(std::wostream& out, std::int32_t key) { out << key; }

void PrintAlterationKey(std::wostream& out, const ParticipantIdentifier& key) {
  out << static_cast<std::int64_t>(key.ToUInt64());
}

}  // namespace

RightsMap GetParamRights(const BCommand& command, std::uint8_t id) {
  const ByteArrayTuple value = command.GetParam(id);
  // A missing parameter has a null pointer; its length is forced to 0 so that ParseRights gets an
  // empty range.
  return ParseRights(value.second.get(), value.second ? value.first : 0);
}

void SetParamRights(BCommand& command, std::uint8_t id, const RightsMap& rights) {
  const std::vector<std::uint8_t> bytes = SerializeRights(rights);
  if (bytes.empty()) {
    command.AddEmptyParam(id);
  } else {
    command.AddParam(id, bytes.data(), bytes.size());
  }
}

template <class Key>
std::map<Key, RightsMap> GetParamRightsAlterations(const BCommand& command, std::uint8_t id) {
  std::map<Key, RightsMap> alterations;
  const ByteArrayTuple value = command.GetParam(id);
  if (!value.second) return alterations;
  const auto elements = ByteArrayHelper::ByteArrayTupleToVector<BCommand>(value, &ByteArrayHelper::DeserializeCommand);
  for (const BCommand& element : elements.second) {
    // The first element of a key counts.
    alterations.emplace(ReadAlterationKey(element, static_cast<Key*>(nullptr)),
                        GetParamRights(element, kAlterationRightsParam));
  }
  return alterations;
}

template <class Key>
void SetParamRightsAlterations(BCommand& command, std::uint8_t id, const std::map<Key, RightsMap>& alterations) {
  if (alterations.empty()) {
    command.AddEmptyParam(id);
    return;
  }
  std::vector<ByteArrayTuple> forms;
  forms.reserve(alterations.size());
  // A std::map is walked in ascending key order, so equal maps give their elements in the same
  // order.
  for (const auto& [key, rights] : alterations) {
    BCommand element(kAlterationElementType);
    WriteAlterationKey(element, key);
    SetParamRights(element, kAlterationRightsParam, rights);
    forms.push_back(element.Serialize());
  }
  // The views point into the buffers owned by forms, so forms must stay alive and unchanged until
  // the joined parameter is written.
  std::vector<std::string_view> views;
  views.reserve(forms.size());
  for (const ByteArrayTuple& form : forms) {
    views.emplace_back(reinterpret_cast<const char*>(form.second.get()), form.first);
  }
  command.AddParamByteArray(id, ByteArrayHelper::VectorToByteArrayTuple(views));
}

std::wstring RightsMapToString(const RightsMap& rights) {
  std::wostringstream out;
  out << L'{';
  bool first = true;
  for (const auto& [permission, value] : rights) {
    out << (first ? L"" : L", ") << static_cast<std::int32_t>(permission) << L'=' << value;
    first = false;
  }
  out << L'}';
  return out.str();
}

template <class Key>
std::wstring RightsAlterationsToString(const BCommand& command, std::uint8_t id) {
  std::map<Key, RightsMap> alterations;
  // Parsing is finished before the first character is printed, so a malformed parameter never
  // leaves a half-printed map.
  try {
    alterations = GetParamRightsAlterations<Key>(command, id);
  } catch (const CException& e) {
    return L"malformed (" + StringToWString(e.what()) + L")";
  }
  std::wostringstream out;
  out << L'{';
  bool first = true;
  for (const auto& [key, rights] : alterations) {
    out << (first ? L"" : L", ");
    PrintAlterationKey(out, key);
    out << L'=' << RightsMapToString(rights);
    first = false;
  }
  out << L'}';
  return out.str();
}

// The template bodies are in this source file and the header declares these instantiations extern,
// so a Key without its lines here fails at link time.
template std::map<std::int32_t, RightsMap> GetParamRightsAlterations<std::int32_t>(const BCommand&, std::uint8_t);
template std::map<ParticipantIdentifier, RightsMap> GetParamRightsAlterations<ParticipantIdentifier>(
    const BCommand&, std::uint8_t);
template void SetParamRightsAlterations<std::int32_t>(BCommand&, std::uint8_t, const DefaultRightsAlterations&);
template void SetParamRightsAlterations<ParticipantIdentifier>(BCommand&, std::uint8_t,
                                                               const CustomRightsAlterations&);
template std::wstring RightsAlterationsToString<std::int32_t>(const BCommand&, std::uint8_t);
template std::wstring RightsAlterationsToString<ParticipantIdentifier>(const BCommand&, std::uint8_t);

}  // namespace oxhelper
