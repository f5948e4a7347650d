/*
 * Turns settings values into ciphertexts and back, on top of the storage's plain byte-array
 * operations. Strings and int vectors are first laid out as bytes and then share the byte-array
 * path, while a string vector encrypts each element separately and is stored as a list of arrays.
 * Loading runs the same steps backwards, so it needs the type code bit that was used for saving
 * and, with the named cipher, the same name, because the key is derived from it. Nothing is kept
 * here between calls.
 */
#include "core/settings/CStorageEncrypted.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/CEncryption.h"
#include "encryption/crypto/CryptoHash.h"
#include "platform/LittleEndian.h"

#include <cstring>

namespace oxhelper {

namespace {

constexpr std::uint32_t kNamedCipherBit = 0x100;
// Largest count whose encoded size still fits 32 bits: 4 + 4 * 1073741822 = 4294967292. With this
// bound the 32-bit offset 4 * i in the load loop cannot wrap.
constexpr std::uint32_t kMaxIntVectorCount = 1073741822u;

using oxplatform::GetUInt32LE;
using oxplatform::PutUInt32LE;

// Only this one bit matters here: 0x103 selects the named cipher, 0x003 the legacy one.
bool UsesNamedCipher(std::uint32_t typeCode) { return (typeCode & kNamedCipherBit) != 0; }

// Lower log levels are more verbose, so the line is written when the current level is 300 or less.
void LogAt300(const std::wstring& context, const std::exception& e) {
  if (GetLogLevel() <= 300) LogException(context, e);
}

CByteArrayWrapper ToWrapper(const ByteArrayTuple& bytes) { return CByteArrayWrapper(bytes, 1); }

}  // namespace

// Each wchar_t is widened to four little-endian bytes before hashing, so the hash input does not
// depend on the width of wchar_t. A change to this layout would give other keys and make values
// already stored under the named cipher unreadable.
CByteArrayWrapper CStorageEncrypted::KeyFromName(const std::wstring& name) {
  std::string units(name.size() * 4, '\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    PutUInt32LE(reinterpret_cast<std::uint8_t*>(&units[i * 4]), static_cast<std::uint32_t>(name[i]));
  }
  oxencrypt::CryptoHashSHA2_256 hash;
  hash.Update(units);
  return hash.GetHash();
}

// "ab" becomes 12 bytes: 61 00 00 00, 62 00 00 00 and four zero bytes. An empty string still gives
// four bytes, so the plaintext is never empty. A zero character inside the value is written as it
// is, but ends the text on loading.
CByteArrayWrapper CStorageEncrypted::StringPlaintext(const std::wstring& value) {
  CByteArrayWrapper plaintext(value.size() * 4 + 4);
  std::uint8_t* out = plaintext.GetBuffer().get();
  for (std::size_t i = 0; i < value.size(); ++i) PutUInt32LE(out + i * 4, static_cast<std::uint32_t>(value[i]));
  PutUInt32LE(out + value.size() * 4, 0);
  return plaintext;
}

std::wstring CStorageEncrypted::StringFromPlaintext(const CByteArrayWrapper& plaintext) {
  // The division drops a trailing group of one to three bytes. An empty array, as a failed named
  // decryption returns it, has no units and becomes an empty string.
  const std::size_t units = static_cast<std::size_t>(plaintext.GetSize()) / 4;
  if (units == 0) return std::wstring();
  const std::uint8_t* in = plaintext.GetBuffer().get();
  std::wstring text;
  // The last whole unit counts as the terminator, whatever it holds.
  for (std::size_t i = 0; i + 1 < units; ++i) {
    const std::uint32_t unit = GetUInt32LE(in + i * 4);
    // Needed for the legacy cipher, whose padding follows the real terminator. "ab" comes back as
    // 16 bytes or four units; the loop may read the first three and stops at the third, which is
    // zero.
    if (unit == 0) break;
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

// {5, -1} becomes 02 00 00 00, 05 00 00 00, FF FF FF FF. The leading count lets the loader tell
// real zero elements from zero padding.
CByteArrayWrapper CStorageEncrypted::IntVectorPlaintext(const std::vector<std::int32_t>& value) {
  CByteArrayWrapper plaintext(4 + value.size() * 4);
  std::uint8_t* out = plaintext.GetBuffer().get();
  PutUInt32LE(out, static_cast<std::uint32_t>(value.size()));
  for (std::size_t i = 0; i < value.size(); ++i) PutUInt32LE(out + 4 + i * 4, static_cast<std::uint32_t>(value[i]));
  return plaintext;
}

CByteArrayWrapper CStorageEncrypted::EncryptByteArray(const std::wstring& name, const CByteArrayWrapper& plaintext,
                                                      std::uint32_t typeCode) {
  // Only CEncryptionError is turned into an empty result, and only for the named cipher.
  // Exceptions of the legacy call below pass to the caller.
  if (UsesNamedCipher(typeCode)) {
    try {
      return EncryptByteArrayWithPadding(plaintext, KeyFromName(name));
    } catch (const CEncryptionError& e) {
      LogAt300(L"CStorageEncrypted::EncryptByteArray", e);
      return CByteArrayWrapper();
    }
  }
  return CEncryption::AESEncrypt(plaintext.GetBuffer().get(), static_cast<std::uint32_t>(plaintext.GetSize()));
}

CByteArrayWrapper CStorageEncrypted::LoadCryptedByteArray(const std::wstring& name,
                                                          const CByteArrayWrapper& ciphertext,
                                                          std::uint32_t typeCode) {
  // An empty stored form gives an empty plaintext before the length check and without calling a
  // cipher.
  if (ciphertext.IsEmpty()) return CByteArrayWrapper();
  // Holds for both ciphers, since CBC output comes in 16-byte blocks and the IV adds one more. A
  // 12-byte plaintext under the named cipher is padded to 16 and stored as 32 bytes.
  if (ciphertext.GetSize() % 16 != 0) {
    throw CException("CStorageEncrypted::LoadCryptedByteArray(): invalid length");
  }
  if (UsesNamedCipher(typeCode)) {
    try {
      return DecryptByteArrayWithPadding(ciphertext, KeyFromName(name));
    } catch (const CEncryptionError& e) {
      LogAt300(L"CStorageEncrypted::DecryptByteArray", e);
      return CByteArrayWrapper();
    }
  }
  return CEncryption::AESDecrypt(ciphertext.GetBuffer().get(), static_cast<std::uint32_t>(ciphertext.GetSize()));
}

// The flag word plays no part in the encryption and is ignored here. The string and int-vector
// forms pass it on because they call this method with their finished layout.
void CStorageEncrypted::SaveEncryptedByteArray(const std::wstring& name, const ByteArrayTuple& value,
                                               std::uint32_t, std::uint32_t typeCode) {
  const CByteArrayWrapper stored = EncryptByteArray(name, ToWrapper(value), typeCode);
  SetByteArray(name, static_cast<ByteArrayTuple>(stored));
}

// Three outcomes must be kept apart: a missing name or an invalid length gives nullopt, a failed
// named decryption gives an empty array, and otherwise the plaintext is returned.
std::optional<ByteArrayTuple> CStorageEncrypted::LoadEncryptedByteArray(const std::wstring& name, std::uint32_t,
                                                                        std::uint32_t typeCode) {
  const std::optional<ByteArrayTuple> stored = GetByteArray(name);
  if (!stored) return std::nullopt;
  try {
    return static_cast<ByteArrayTuple>(LoadCryptedByteArray(name, ToWrapper(*stored), typeCode));
  } catch (const CException& e) {
    LogAt300(L"CStorageEncrypted::LoadCryptedByteArray: DecryptByteArray()", e);
    return std::nullopt;
  }
}

void CStorageEncrypted::SaveEncryptedString(const std::wstring& name, const std::wstring& value,
                                            std::uint32_t flagWord, std::uint32_t typeCode) {
  SaveEncryptedByteArray(name, static_cast<ByteArrayTuple>(StringPlaintext(value)), flagWord, typeCode);
}

// A failed named decryption arrives here as an empty array and so yields an empty string, not
// nullopt.
std::optional<std::wstring> CStorageEncrypted::LoadEncryptedString(const std::wstring& name, std::uint32_t flagWord,
                                                                   std::uint32_t typeCode) {
  const std::optional<ByteArrayTuple> bytes = LoadEncryptedByteArray(name, flagWord, typeCode);
  if (!bytes) return std::nullopt;
  return StringFromPlaintext(ToWrapper(*bytes));
}

void CStorageEncrypted::SaveEncryptedIntVector(const std::wstring& name, const std::vector<std::int32_t>& value,
                                               std::uint32_t flagWord, std::uint32_t typeCode) {
  SaveEncryptedByteArray(name, static_cast<ByteArrayTuple>(IntVectorPlaintext(value)), flagWord, typeCode);
}

std::optional<std::vector<std::int32_t>> CStorageEncrypted::LoadCryptedIntVector(const std::wstring& name,
                                                                                 std::uint32_t flagWord,
                                                                                 std::uint32_t typeCode) {
  const std::optional<ByteArrayTuple> bytes = LoadEncryptedByteArray(name, flagWord, typeCode);
  if (!bytes) return std::nullopt;
  const std::size_t length = bytes->first;
  // Also catches the empty array of a failed named decryption, so an int vector reports that
  // failure as nullopt. Even an empty vector is stored with its four count bytes.
  if (length < 4 || length % 4 != 0) {
    if (GetLogLevel() <= 200) LogText(L"CStorageEncrypted::LoadCryptedIntVector(): invalid length", 200);
    return std::nullopt;
  }
  const std::uint8_t* in = bytes->second.get();
  const std::uint32_t count = GetUInt32LE(in);
  // The length may exceed what the count needs, because legacy padding stays in the plaintext: two
  // elements need 12 bytes but come back as 16. The sum is formed in 64 bits so that it cannot
  // wrap, and the test must precede reserve and the reads, which both rely on the count.
  if (count > kMaxIntVectorCount || length < 4 + 4 * static_cast<std::uint64_t>(count)) {
    if (GetLogLevel() <= 300) LogText(L"CStorageEncrypted::LoadCryptedIntVector(): inconsistent data", 300);
    return std::nullopt;
  }
  std::vector<std::int32_t> values;
  values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(static_cast<std::int32_t>(GetUInt32LE(in + 4 + 4 * i)));
  return values;
}

void CStorageEncrypted::SaveEncryptedStringVector(const std::wstring& name, const std::vector<std::wstring>& value,
                                                  std::uint32_t, std::uint32_t typeCode) {
  // Every element is checked before the first one is encrypted, so a bad string throws while the
  // stored value is still untouched.
  for (const std::wstring& element : value) {
    // The elements go as UTF-16, which cannot carry a lone surrogate.
    if (const std::optional<std::uint32_t> bad = FirstNonScalarValue(element)) {
      throw CException("CStorageEncrypted::SaveEncryptedStringVector(): " + WString2Utf8(name, true) +
                       " not stored: a string with the character " + std::to_string(*bad) + " (no Unicode scalar value)");
    }
  }
  std::vector<ByteArrayTuple> stored;
  stored.reserve(value.size());
  for (const std::wstring& element : value) {
    // No terminator is added: "ab" is encrypted as the four bytes 61 00 62 00.
    const std::string utf16 = WStringToUtf16LEBytes(element, false);
    const CByteArrayWrapper ciphertext =
        EncryptByteArray(name, CByteArrayWrapper(utf16.data(), utf16.size()), typeCode);
    stored.push_back(static_cast<ByteArrayTuple>(ciphertext));
  }
  // The list is written in one call after all elements are encrypted, in the order of the input.
  SetByteArrayVector(name, stored);
}

std::optional<std::vector<std::wstring>> CStorageEncrypted::LoadCryptedStringVector(const std::wstring& name,
                                                                                    std::uint32_t,
                                                                                    std::uint32_t typeCode) {
  const std::optional<std::vector<ByteArrayTuple>> stored = GetByteArrayVector(name);
  if (!stored) return std::nullopt;
  std::vector<std::wstring> values;
  values.reserve(stored->size());
  try {
    for (const ByteArrayTuple& element : *stored) {
      // A failed named decryption gives an empty array for this element and the loop goes on, so
      // later elements keep their positions.
      const CByteArrayWrapper plaintext = LoadCryptedByteArray(name, ToWrapper(element), typeCode);
      std::wstring text = Utf16LEBytesToWString(ByteArrayView(static_cast<ByteArrayTuple>(plaintext)));
      // The legacy cipher hands back its zero padding; it is no part of the text.
      if (!UsesNamedCipher(typeCode)) {
        while (!text.empty() && text.back() == L'\0') text.pop_back();
      }
      values.push_back(std::move(text));
    }
  } catch (const CException& e) {
    LogAt300(L"CStorageEncrypted::LoadCryptedStringVector(): DecryptByteArray(): ", e);
    // One element of invalid length discards those already decoded. The result is then an empty
    // vector, whereas nullopt means that nothing is stored under the name.
    return std::vector<std::wstring>();
  }
  return values;
}

}  // namespace oxhelper
