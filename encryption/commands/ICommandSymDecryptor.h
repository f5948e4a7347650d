#pragma once
// Opens a command encrypted with the key that both ends agreed on.

#include "core/commands/BCommand.h"

#include <cstdint>
#include <optional>

namespace oxencrypt {

class IRandomSource;

class ICommandSymDecryptor {
 public:
  virtual ~ICommandSymDecryptor() = default;
  // The command encrypted into parameter dataParam of `command`; nothing
  // (after a level-300 line) when the parameter is missing or empty,
  // decryption fails or the plaintext is not exactly one command. Never throws.
  virtual std::optional<oxhelper::BCommand> Decrypt(const oxhelper::BCommand& command, std::uint8_t dataParam,
                                                    IRandomSource& random) = 0;
};

}  // namespace oxencrypt
