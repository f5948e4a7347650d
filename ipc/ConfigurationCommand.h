#pragma once
// The configuration command of the command channel (control type 110): the
// one command between the configuration hubs of both sides and the
// configuration handler next to the controller. Parameter 1 names the action;
// the GUI hub stamps parameter 2 (its process type) and 3 (its session).
//
//   1 SetDecisionData         4: list of byte arrays (entries), 5: session
//   2 ClearDecisionData       4: list of numbers (keys), 5: session
//   3 SetReady                4: one-byte boolean
//   4 RegisterFeature         4: feature, 5: 16-byte registration id
//   5 RegisterFeatureResponse (answers an action 4)
//   6 UnregisterFeature       4: 16-byte registration id, 5: feature
//   7 ConfigurationData       4: feature, 5: list of byte arrays
//   8 RemoveSessionData       4: session
//
// A list of numbers holds unsigned 32-bit numbers back to back,
// little-endian; a reader ignores a tail shorter than 4 bytes. An empty list
// leaves its parameter out. A list of byte arrays is the element list form
// of BCommand (per element a 32-bit length and the bytes).

#include <cstdint>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"

namespace oxconfiguration {

using FeatureID = std::uint32_t;
// The settings of one feature as the configuration service sends them: each
// element a serialised command of class 37, type 6 {1: key, 2: value}.
using ConfigurationDataList = std::vector<oxhelper::ByteArrayTuple>;

namespace ConfigurationCommand {

inline constexpr std::uint8_t kClass = 1;
inline constexpr std::uint8_t kType = 110;

enum Action : std::uint32_t {
  SetDecisionData = 1,
  ClearDecisionData = 2,
  SetReady = 3,
  RegisterFeature = 4,
  RegisterFeatureResponse = 5,
  UnregisterFeature = 6,
  ConfigurationData = 7,
  RemoveSessionData = 8,
};

inline constexpr std::uint8_t kParamAction = 1;
inline constexpr std::uint8_t kParamProcessType = 2;
inline constexpr std::uint8_t kParamSession = 3;
inline constexpr std::uint8_t kParam4 = 4;
inline constexpr std::uint8_t kParam5 = 5;

// An entry of action 1: a command of type 1 {4: key, 6: type, 5: value}.
inline constexpr std::uint8_t kEntryType = 1;
inline constexpr std::uint8_t kEntryKey = 4;
inline constexpr std::uint8_t kEntryValue = 5;
inline constexpr std::uint8_t kEntryValueType = 6;

// A new configuration command (class 1, type 110) of the action; with
// `answered` it answers that command (parameter 250).
oxhelper::BCommand Make(Action action, const oxhelper::BCommand* answered = nullptr);
// True for a command of class 1, type 110.
bool IsConfigurationCommand(const oxhelper::BCommand& command);
// Parameter 1; empty when it is missing or not 4 bytes.
std::optional<std::uint32_t> GetAction(const oxhelper::BCommand& command);

// A list of numbers; nothing is written for an empty list.
void AddNumberList(oxhelper::BCommand& command, std::uint8_t id, const std::vector<std::uint32_t>& numbers);
// The numbers of the parameter (empty when it is missing).
std::vector<std::uint32_t> GetNumberList(const oxhelper::BCommand& command, std::uint8_t id);

}  // namespace ConfigurationCommand

}  // namespace oxconfiguration
