#pragma once
// The input form of the authentication targets: commands one after the
// other, each a parameter count byte, then per parameter its id byte, a
// length byte and that many bytes (cut at the end of the input).
#include "authentication/AuthenticateRetStruct.h"
#include "core/commands/BCommand.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxfuzz {

// The next authentication command of the input, or null at its end.
inline std::shared_ptr<oxhelper::BCommand> NextAuthenticationCommand(const std::uint8_t*& data, const std::uint8_t* end) {
  if (data == end) return nullptr;
  std::shared_ptr<oxhelper::BCommand> command = oxauthentication::MakeAuthenticationCommand();
  for (std::uint8_t count = *data++; count > 0 && end - data >= 2; --count) {
    const std::uint8_t id = data[0];
    const std::uint8_t declared = data[1];
    data += 2;
    const std::size_t length = std::min<std::size_t>(declared, static_cast<std::size_t>(end - data));
    if (length == 0) {
      command->AddEmptyParam(id);
    } else {
      command->AddParam(id, data, length);
    }
    data += length;
  }
  return command;
}

}  // namespace oxfuzz
