#pragma once
// The HMAC of the signed identifier file: HMAC-SHA256 under a key built into
// the program, over the identifier's UTF-8 bytes (up to the first zero byte),
// written as Base64 (44 characters). Stateless; any thread.

#include <string>

class LocalSignedFileHelper {
 public:
  // The Base64 text of the built-in key (24 key bytes).
  static const std::string kKeyText;

  static std::wstring hashForIdentifier(const std::wstring& identifier);
  // True when the Base64 decoding of the hash text equals the identifier's HMAC
  // in length and content.
  static bool localIdentifierValid(const std::wstring& hash, const std::wstring& identifier);
};
