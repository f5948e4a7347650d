#pragma once
// Encrypts a whole command for the holder of an RSA private key.

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace oxencrypt {

class IRandomSource;

class ICommandAsymEncryptor {
 public:
  // The two byte strings that a message stores in two parameters of its own.
  struct Encrypted {
    oxhelper::CByteArrayWrapper key;   // the fresh symmetric key, wrapped with RSA
    oxhelper::CByteArrayWrapper data;  // the command's wire form under that key
  };

  class IFactory {
   public:
    virtual ~IFactory() = default;
    // Empty (after a level-300 line) for a cipher id that is not supported.
    virtual std::shared_ptr<ICommandAsymEncryptor> Create(std::uint32_t cipherId) const = 0;
  };

  virtual ~ICommandAsymEncryptor() = default;
  // Nothing (after a level-300 line) when encryption fails; never throws.
  virtual std::optional<Encrypted> Encrypt(const oxhelper::BCommand& command, IRandomSource& random) = 0;
};

}  // namespace oxencrypt
