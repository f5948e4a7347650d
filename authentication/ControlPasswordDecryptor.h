#pragma once
// Decrypts a control password: Base64 text of the RSA-encrypted (PKCS #1
// v1.5) UTF-8 password, with the private key of a key blob that the login
// received with the incoming connection.

#include <cstdint>
#include <optional>
#include <string>

#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

class ControlPasswordDecryptor {
 public:
  explicit ControlPasswordDecryptor(oxhelper::CByteArrayWrapper keyBlob);

  // Nothing without a key blob, or when the text does not decrypt.
  std::optional<std::wstring> operator()(const std::wstring& encryptedText) const;

 private:
  oxhelper::CByteArrayWrapper m_keyBlob;
};

}  // namespace oxauthentication
