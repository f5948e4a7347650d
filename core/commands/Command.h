#pragma once
// A command of one fixed command type: the typed form in which a part builds
// the commands it names, for example Command<Control_IPC_Connected>. It is an
// ordinary BCommand once built; the type only fixes the type byte.

#include <cstdint>
#include <memory>
#include <type_traits>

#include "core/commands/BCommand.h"

namespace oxhelper {

template <auto kCommandType>
class Command : public BCommand {
  static_assert(std::is_integral_v<decltype(kCommandType)> || std::is_enum_v<decltype(kCommandType)>,
                "the command type is an integer or an enumerator");
  static_assert(static_cast<long long>(kCommandType) >= 0 && static_cast<long long>(kCommandType) <= 0xFF,
                "the command type fits one byte");

 public:
  static constexpr std::uint8_t kType = static_cast<std::uint8_t>(kCommandType);

  // A command of the class (parameter 254 when it is not 0) without parameters.
  explicit Command(std::uint8_t commandClass = 0) : BCommand(kType, commandClass, std::shared_ptr<const BCommand>()) {}
  // An answer: parameter 250 carries the answered command's id (parameter 255).
  Command(std::uint8_t commandClass, const BCommand& answered) : BCommand(kType, commandClass, answered) {}
};

}  // namespace oxhelper
