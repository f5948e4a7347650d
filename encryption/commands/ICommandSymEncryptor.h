#pragma once
// Encrypts a whole command with the key that both ends agreed on.

#include "core/commands/BCommand.h"
#include "core/commands/SharedWireForm.h"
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
  // The same for a command already in its wire form (the bytes Encrypt would
  // encrypt). This one reads the command back and encrypts it; nothing when
  // the bytes are not exactly one command.
  virtual std::optional<oxhelper::CByteArrayWrapper> EncryptWireForm(const oxhelper::ByteArrayTuple& wire,
                                                                     IRandomSource& random) {
    oxhelper::BCommand command;
    if (!oxhelper::DeserializeCompleteSharing(command, wire)) return std::nullopt;
    return Encrypt(command, random);
  }
};

}  // namespace oxencrypt
