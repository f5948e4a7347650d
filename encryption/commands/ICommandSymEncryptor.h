#pragma once
// Encrypts a whole command with the key that both ends agreed on.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <optional>

namespace oxencrypt {

class IRandomSource;

class ICommandSymEncryptor {
 public:
  virtual ~ICommandSymEncryptor() = default;
  // The encrypted wire form; nothing (after a level-300 line) on failure. Never throws.
  virtual std::optional<oxhelper::CByteArrayWrapper> Encrypt(const oxhelper::BCommand& command,
                                                             IRandomSource& random) = 0;
};

}  // namespace oxencrypt
