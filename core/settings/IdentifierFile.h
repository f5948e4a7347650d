#pragma once
// The signed identifier file "TempVendor.oxd" in the Library directory: the
// identifier, "\n", and the Base64 HMAC of the identifier (LocalSignedFileHelper),
// UTF-8, no newline at the end. It tells a copied installation apart: a valid
// file whose identifier is not this device's vendor identifier came from
// another device.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

class IdentifierFile {
 public:
  static constexpr char kFileName[] = "TempVendor.oxd";
  // Larger files are not read (an identifier line and a hash line are short).
  static constexpr std::size_t kMaxFileSize = 64 * 1024;

  // Library/TempVendor.oxd of the application home.
  static std::filesystem::path DefaultPath();

  // The file's bytes for an identifier.
  static std::string Format(const std::wstring& identifier);
  // The identifier of a valid file: UTF-8 text (an initial byte-order mark is
  // skipped) that splits at newline characters (U+000A to U+000D, U+0085,
  // U+2028, U+2029) into exactly two parts, the second the HMAC of the first.
  // None for anything else.
  static std::optional<std::wstring> Parse(const void* data, std::size_t size);

  // Whether a file exists at the path, and its identifier when it is valid.
  struct ReadResult {
    bool exists = false;
    std::optional<std::wstring> identifier;
  };
  static ReadResult Read(const std::filesystem::path& path);
  // Writes the file for the identifier atomically (temporary file, sync,
  // rename). False when it could not be written.
  static bool Write(const std::filesystem::path& path, const std::wstring& identifier);
};
