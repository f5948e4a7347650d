#pragma once
// What the two rights messages share: the header fields, then Alterations
// (100): per key, the changes to its rights map, as a command sequence
// (RightsAlterations.h). The default rights message keys by role value, the
// custom rights message by participant.

#include "core/commands/BCommand.h"
#include "meetings/RightsAlterations.h"
#include "participants/MeetingMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace oxhelper {

template <class KeyType, std::uint8_t Type>
class MeetingRightsMessage : public MeetingMessage {
 public:
  using Key = KeyType;
  using Alterations = std::map<Key, RightsMap>;

  static constexpr std::uint8_t kCommandType = Type;
  static constexpr std::uint8_t kParamAlterations = 100;

  static constexpr std::size_t kFieldCount = kHeaderFieldCount + 1;
  static const std::array<FieldPrinter, kFieldCount>& FieldPrinters() { return kFields; }

  MeetingRightsMessage() : MeetingMessage(kCommandType, kFields) {}
  explicit MeetingRightsMessage(const BCommand& command) : MeetingMessage(command, kFields) {}

  // Empty when the parameter is absent; throws CException when it is malformed.
  Alterations GetAlterations() const { return GetParamRightsAlterations<Key>(GetCommand(), kParamAlterations); }
  // An empty map writes a parameter of length 0.
  void SetAlterations(const Alterations& alterations) {
    SetParamRightsAlterations<Key>(GetCommand(), kParamAlterations, alterations);
  }

 private:
  static constexpr std::array<FieldPrinter, kFieldCount> kFields = WithHeader<1>({{
      {L"Alterations", kParamAlterations, FieldKind::Composite, &RightsAlterationsToString<Key>},
  }});
};

}  // namespace oxhelper
