#pragma once
// What a finished handshake hands to the packet encryption and the connection.
// A handshake starts with InvalidEncryptionSettings and replaces it once, when
// it is established; a settings object never changes afterwards.

#include <memory>

namespace oxencrypt {

class IEncryptionSettings : public std::enable_shared_from_this<IEncryptionSettings> {
 public:
  virtual ~IEncryptionSettings() = default;
  virtual bool IsValid() const = 0;
};

// The settings of a handshake that has not finished (or failed).
class InvalidEncryptionSettings : public IEncryptionSettings {
 public:
  bool IsValid() const override { return false; }
};

}  // namespace oxencrypt
