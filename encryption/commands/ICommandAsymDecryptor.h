#pragma once
// Opens a command that a peer encrypted to the own RSA key.

#include "core/commands/BCommand.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace oxencrypt {

class IRandomSource;

class ICommandAsymDecryptor {
 public:
  class IFactory {
   public:
    virtual ~IFactory() = default;
    // Empty (after a level-300 line) for a cipher id that is not supported.
    virtual std::shared_ptr<ICommandAsymDecryptor> Create(std::uint32_t cipherId) const = 0;
  };

  virtual ~ICommandAsymDecryptor() = default;
  // The command encrypted into parameters keyParam (the wrapped key) and
  // dataParam of `command`; nothing (after a level-300 line) when a parameter
  // is missing or empty, decryption fails or the plaintext is not exactly one
  // command. Never throws.
  virtual std::optional<oxhelper::BCommand> Decrypt(const oxhelper::BCommand& command, std::uint8_t keyParam,
                                                    std::uint8_t dataParam, IRandomSource& random) = 0;
};

}  // namespace oxencrypt
