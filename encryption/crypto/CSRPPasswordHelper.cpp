/*
 * Produces the stored SRP verifier record for a password and picks the identifier that the record
 * is bound to. CreatePasswordVerifier obtains the identifier, draws a fresh salt, has SRP compute
 * the verifier from salt, identifier and password, serializes the result and finally writes the
 * identifier back to the settings. The overload without a settings argument works on one
 * process-wide object, so RegisterSRPPasswordSettings has to run first; until then it logs and
 * returns an empty array. Deserialization checks the record's framing and splits it again.
 */
#include "encryption/crypto/CSRPPasswordHelper.h"

#include "core/runtime/Base64.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "encryption/crypto/SRP.h"

#include <cryptopp/sha.h>

#include <mutex>
#include <vector>

namespace oxclientbase {

namespace {

const std::wstring kMachineIdentifierKey = L"SRPPasswordMachineIdentifier";
const std::wstring kPredefinedPasswordKey = L"CKQPasswordData";
const std::wstring kPredefinedIdentifierKey = L"CKQPasswordId";

// A function-local static is built on first use, so registration also works from another file's
// static initializer. The same holds for the pointer below, which must be touched only under this
// mutex.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ISRPPasswordSettings>& Registered() {
  static std::shared_ptr<ISRPPasswordSettings> settings;
  return settings;
}

}  // namespace

void RegisterSRPPasswordSettings(std::shared_ptr<ISRPPasswordSettings> settings) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registered() = std::move(settings);
}

// Hands out a copy of the shared pointer, so a caller's settings object stays alive even if
// another thread registers a new one meanwhile.
std::shared_ptr<ISRPPasswordSettings> GetSRPPasswordSettings() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registered();
}

std::wstring CSRPPasswordHelper::HashIdentifier(const std::wstring& text) {
  const std::string utf8 = oxhelper::WString2Utf8(text, true);
  std::uint8_t digest[CryptoPP::SHA512::DIGESTSIZE];
  CryptoPP::SHA512().CalculateDigest(digest, reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
  return oxhelper::Base64EncodeW(digest, sizeof digest);
}

std::wstring CSRPPasswordHelper::GetMyIdentifier(ISRPPasswordSettings& settings) {
  // The predefined identifier needs both edition checks and a non-empty predefined password. If
  // the identifier text is missing, this is logged and the normal derivation below takes over.
  if (settings.IsEditionIn2_3() && settings.IsEditionIn3_11_12_24() && !settings.GetBytes(kPredefinedPasswordKey).IsEmpty()) {
    const std::wstring predefined = settings.GetText(kPredefinedIdentifierKey);
    if (!predefined.empty()) return predefined;
    oxhelper::LogText(L"CSRPPasswordHelper::GetMyIdentifier: CKQ with predefined password without srp identifier", 400);
  }
  std::wstring base = oxhelper::GetVendorIdentifier();
  if (base.empty()) {
    oxhelper::LogText(L"CSRPPasswordHelper::GetMyIdentifier: using fallback", 200);
    const std::wstring stored = settings.GetText(kMachineIdentifierKey);
    // Returned as it is: CreatePasswordVerifier stored it in its final form, and hashing it again
    // would give a different identifier.
    if (!stored.empty()) return stored;
    oxhelper::OXAutoSeededRandomPool pool(false, 32);
    // The word is read as signed, so the text may start with a minus. Nothing is stored here; the
    // random identifier lasts only once CreatePasswordVerifier has saved it.
    base = std::to_wstring(static_cast<std::int32_t>(pool.GenerateWord32()));
  }
  // The platform type goes in front as decimal text without a separator: type 4 and base "-17"
  // hash the text "4-17".
  return HashIdentifier(std::to_wstring(settings.GetPlatformType()) + base);
}

oxhelper::CByteArrayWrapper CSRPPasswordHelper::CreatePasswordVerifier(const std::wstring& password,
                                                                       ISRPPasswordSettings& settings) {
  const std::wstring identifier = GetMyIdentifier(settings);
  if (password.empty()) return oxhelper::CByteArrayWrapper();
  std::uint8_t salt[kSaltLength];
  oxhelper::OXAutoSeededRandomPool pool(false, 32);
  pool.GenerateBlock(salt, sizeof salt);
  oxauthentication::SRPPasswordVerifier record;
  record.salt = oxencrypt::detail::MakeByteArray(salt, sizeof salt);
  record.verifier = oxencrypt::SRP::CreatePasswordVerifier(record.salt, identifier, password);
  oxhelper::CByteArrayWrapper stored = SerializePasswordVerifier(record);
  // Comes last, so a failure while making or serializing the verifier leaves the previously stored
  // identifier in place.
  if (!identifier.empty()) settings.SetText(kMachineIdentifierKey, identifier);
  return stored;
}

oxhelper::CByteArrayWrapper CSRPPasswordHelper::CreatePasswordVerifier(const std::wstring& password) {
  const auto settings = GetSRPPasswordSettings();
  if (!settings) {
    oxhelper::LogText(L"CSRPPasswordHelper::CreatePasswordVerifier: no settings", 300);
    return oxhelper::CByteArrayWrapper();
  }
  // Both library exception families become an empty result, which a caller cannot tell from the
  // result for an empty password. Other exception types pass through.
  try {
    return CreatePasswordVerifier(password, *settings);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogException(L"CSRPPasswordHelper::CreatePasswordVerifier", e);
    return oxhelper::CByteArrayWrapper();
  } catch (const CryptoPP::Exception& e) {  // no seed for the salt
    oxhelper::LogException(L"CSRPPasswordHelper::CreatePasswordVerifier", e);
    return oxhelper::CByteArrayWrapper();
  }
}

oxhelper::CByteArrayWrapper CSRPPasswordHelper::SerializePasswordVerifier(const oxauthentication::SRPPasswordVerifier& record) {
  if (!record.IsValid()) throw oxhelper::CSerializationException();
  const std::size_t v = oxencrypt::detail::SizeOf(record.verifier);
  const std::size_t s = oxencrypt::detail::SizeOf(record.salt);
  // The 8 bytes are the two length fields. With a 256-byte verifier and an 8-byte salt the record
  // has 272 bytes: the salt length sits at 260 and the salt at 264.
  std::vector<std::uint8_t> out(8 + v + s);
  oxencrypt::detail::PutUInt32LE(out.data(), static_cast<std::uint32_t>(v));
  std::copy_n(oxencrypt::detail::BytesOf(record.verifier), v, out.data() + 4);
  oxencrypt::detail::PutUInt32LE(out.data() + 4 + v, static_cast<std::uint32_t>(s));
  std::copy_n(oxencrypt::detail::BytesOf(record.salt), s, out.data() + 8 + v);
  return oxencrypt::detail::MakeByteArray(out.data(), out.size());
}

oxauthentication::SRPPasswordVerifier CSRPPasswordHelper::DeserializePasswordVerifier(const oxhelper::CByteArrayWrapper& bytes) {
  const std::uint64_t total = oxencrypt::detail::SizeOf(bytes);
  if (total < 8) throw oxhelper::CSerializationException();
  const std::uint8_t* data = oxencrypt::detail::BytesOf(bytes);
  const std::uint64_t v = oxencrypt::detail::GetUInt32LE(data);
  // Sums are done in 64 bits, so a length field near 2^32 cannot wrap. Counting 8 here also
  // guarantees that the second length field can be read.
  if (v + 8 > total) throw oxhelper::CSerializationException();
  const std::uint64_t s = oxencrypt::detail::GetUInt32LE(data + 4 + v);
  // Equality refuses trailing bytes as well as a truncated salt.
  if (8 + v + s != total) throw oxhelper::CSerializationException();
  oxauthentication::SRPPasswordVerifier record;
  record.verifier = oxencrypt::detail::MakeByteArray(data + 4, v);
  record.salt = oxencrypt::detail::MakeByteArray(data + 8 + v, s);
  return record;
}

}  // namespace oxclientbase
