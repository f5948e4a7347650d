#pragma once
// One answer of a master server: an error code (0 for an answer the master
// gave, else the master's code or a local failure code), the text and an
// optional binary tail. The text splits into "_"-separated segments, in which
// "@-@" stands for a literal "_".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxhelper {

class MasterResponse {
 public:
  // Local failure codes.
  static constexpr std::int32_t kConnectFailed = 10;
  static constexpr std::int32_t kSessionEnded = 11;
  static constexpr std::int32_t kTimedOut = 14;
  static constexpr std::int32_t kEncryptionFailed = 99;
  static constexpr std::int32_t kUnreadableAnswer = 100;

  MasterResponse() = default;
  explicit MasterResponse(std::int32_t errorCode) : errorCode(errorCode) {}

  // The answer bytes read as a decimal code (optional sign, 32-bit), "@" and
  // the rest; the rest's last "&Binary=" (searched only in a rest of 8 bytes
  // or more) splits off the binary tail, the remainder is UTF-8 text. Without
  // "@" or with an unreadable code the result is code 100 with empty text.
  static MasterResponse Parse(const std::uint8_t* data, std::size_t length);

  // The text as a log line shows it, for the answer to `function` (the
  // request's "f"): the IC of a registration answer ("<id>:<ic>+...") masked.
  std::wstring TextForLog(const std::wstring& function) const;

  // Segment n (counting from 1); empty when there are fewer segments.
  std::wstring GetSegment(std::size_t n) const;
  // Segment n read as a decimal number; 0 when empty or not a number.
  std::int32_t GetSegmentInt(std::size_t n) const;

  std::int32_t errorCode = kUnreadableAnswer;
  std::wstring text;
  std::vector<std::uint8_t> binary;

 private:
  mutable std::optional<std::vector<std::wstring>> m_segments;
};

}  // namespace oxhelper
