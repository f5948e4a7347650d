#pragma once
// One request to a master server: named text parameters and an optional
// binary attachment. Keys are stored lower-cased and kept in code-point order
// of the lower-cased key; the first value added for a key wins. Values have
// every "&" turned into "_" so that they cannot split the "&"-joined text.
// A command is a value: copies share nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oxhelper {

class MasterCommand {
 public:
  // The marker between the parameter text and the attachment on the wire.
  static constexpr char kBinaryMarker[] = "&Binary=";

  MasterCommand() = default;

  // Adds key=value unless the lower-cased key is already present.
  void AddString(const std::wstring& key, const std::wstring& value);
  // The signed decimal text of the number.
  void AddInt(const std::wstring& key, std::int32_t value);
  // The bytes as standard Base64 text.
  void AddBytes(const std::wstring& key, const std::uint8_t* data, std::size_t length);

  // The attachment: length and a private copy of the bytes.
  void SetBinary(const std::uint8_t* data, std::uint32_t length);
  const std::vector<std::uint8_t>& GetBinary() const { return m_binary; }
  std::uint32_t GetBinaryLength() const { return static_cast<std::uint32_t>(m_binary.size()); }

  // The value stored under a key (given in any letter case).
  std::optional<std::wstring> GetValue(const std::wstring& key) const;
  const std::map<std::wstring, std::wstring>& GetParameters() const { return m_parameters; }

  // key=value pairs in key order joined by "&"; rebuilt only after a change.
  const std::wstring& ToString() const;
  // The text as a log line shows it: the values of the IC keys ("ic",
  // "gwic") and of every key naming a password, secret, token or key masked.
  std::wstring ToLogString() const;
  // True for a (lower-cased) key whose value ToLogString masks.
  static bool IsSecretKey(const std::wstring& lowerKey);
  // The request body: the text as UTF-8, then "&Binary=" and the attachment
  // when it is not empty.
  std::vector<std::uint8_t> ToRequestBytes() const;

  static std::wstring LowerKey(const std::wstring& key);

 private:
  std::map<std::wstring, std::wstring> m_parameters;
  std::vector<std::uint8_t> m_binary;
  mutable bool m_changed = true;
  mutable std::wstring m_text;
};

}  // namespace oxhelper
