/*
 * Creating a hash and checking one share the same keyed digest, so both treat the identifier's
 * bytes alike. The check recomputes the digest from the identifier and compares it with the
 * decoded hash text.
 */
#include "core/settings/LocalSignedFileHelper.h"

#include "core/runtime/Base64.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoMAC.h"

#include <memory>

const std::string LocalSignedFileHelper::kKeyText = "Zq4HvN8m+c1TyLb6PsXk0R/Gu5EaJo7F";

namespace {

oxhelper::CByteArrayWrapper IdentifierMAC(const std::wstring& identifier) {
  std::string bytes = oxhelper::WStringToString(identifier);
  // Cuts at the first zero byte, so "ab", a zero and "cd" give the same digest as "ab" alone.
  bytes.resize(bytes.find('\0') == std::string::npos ? bytes.size() : bytes.find('\0'));
  const std::string key = oxhelper::Base64DecodeToString(LocalSignedFileHelper::kKeyText);
  oxencrypt::CryptoMAC_HMAC_SHA2_256 mac(
      std::make_shared<oxencrypt::CryptoKeyMAC>(oxhelper::CByteArrayWrapper(key.data(), key.size())));
  mac.Update(bytes);
  return mac.GetMAC();
}

}  // namespace

std::wstring LocalSignedFileHelper::hashForIdentifier(const std::wstring& identifier) {
  const oxhelper::CByteArrayWrapper digest = IdentifierMAC(identifier);
  return oxhelper::Base64EncodeW(digest.ToByteArrayTuple());
}

bool LocalSignedFileHelper::localIdentifierValid(const std::wstring& hash, const std::wstring& identifier) {
  const std::string decoded = oxhelper::Base64DecodeToString(std::wstring_view(hash));
  const oxhelper::CByteArrayWrapper digest = IdentifierMAC(identifier);
  // An HMAC-SHA256 digest has 32 bytes, so a text that decodes to 31 is refused before the
  // contents are compared.
  if (decoded.empty() || decoded.size() != static_cast<std::size_t>(digest.GetSize())) return false;
  return oxhelper::CByteArrayWrapper(decoded.data(), decoded.size()) == digest;
}
