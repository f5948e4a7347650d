#pragma once
// What the GUI is asked in a described access request: title, question, the
// partner's name and a few values of the connecting partner's connection
// parameters, sent as a serialized command of type 1 without class
// (parameters 0 to 9 in the field order below).
//
// The two builders fill it for the login's main authentication path and for
// nearby access, from the connection parameters' fields that they read
// (AccessRequestInputs: the login copies them out of its connection
// parameters).

#include <cstdint>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"

namespace oxshared {

struct AccessRequestInputs {
  static constexpr std::int32_t kConnectionTypeFileTransfer = 5;
  static constexpr std::int32_t kConnectionTypeSecondFlag = 9;
  static constexpr std::int32_t kSessionModePresentation = 2;
  static constexpr std::int32_t kSessionModeRemoteControl = 4;

  std::int32_t variantSelector = 0;
  std::int32_t connectionType = 0;
  std::int32_t sessionMode = 0;
  std::wstring requestName;
  std::wstring firstDisplayName;
  std::wstring secondDisplayName;
  std::string recordText;
  std::wstring identifierText;
  std::uint32_t firstInteger = 0;
  std::uint32_t secondInteger = 0;
};

struct AccessRequestDescription {
  bool firstFlag = false;
  bool secondFlag = false;
  std::string recordText;
  std::wstring partnerName;
  std::wstring question;
  std::wstring title;
  std::wstring recordIdText;
  std::uint32_t valueA = 0;
  std::uint32_t valueB = 0;
  std::uint32_t valueC = 0;

  oxhelper::BCommand ToCommand() const;
  // The command's wire form.
  oxhelper::ByteArrayTuple Serialize() const;
  bool operator==(const AccessRequestDescription&) const = default;
};

// The main authentication path: by the variant selector, else by the session mode.
AccessRequestDescription BuildAccessRequestDescription(const AccessRequestInputs& inputs);
// Nearby access.
AccessRequestDescription BuildNearbyAccessRequestDescription(const AccessRequestInputs& inputs);

}  // namespace oxshared
