/*
 * Passes the text and the key blob kept since construction to CEncryption, and turns a false
 * return or a standard exception into an empty optional.
 */
#include "authentication/ControlPasswordDecryptor.h"

#include <exception>

#include "core/runtime/Logging.h"
#include "encryption/crypto/CEncryption.h"

namespace oxauthentication {

ControlPasswordDecryptor::ControlPasswordDecryptor(oxhelper::CByteArrayWrapper keyBlob) : m_keyBlob(std::move(keyBlob)) {}

std::optional<std::wstring> ControlPasswordDecryptor::operator()(const std::wstring& encryptedText) const {
  if (m_keyBlob.IsEmpty()) return std::nullopt;
  try {
    std::wstring password;
    // Whatever a failed call left in the password is dropped, since only a true return hands it
    // out.
    if (oxhelper::CEncryption::DecryptWithPrivateKeyBlob(encryptedText, password, m_keyBlob.GetBuffer().get(),
                                                         static_cast<std::uint32_t>(m_keyBlob.GetSize()))) {
      return password;
    }
  } catch (const std::exception& e) {
    // Only an exception is logged here; an empty key blob or a false return gives the same empty
    // result without a log entry.
    oxhelper::LogException(L"ControlPasswordDecryptor::operator():", e);
  }
  return std::nullopt;
}

}  // namespace oxauthentication
