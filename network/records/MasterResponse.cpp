/*
 * Turns the raw answer of a master server into code, text and binary tail, and gives access to the
 * text's segments. Parse starts from a response that carries the unreadable-answer code and
 * replaces it once a valid code was read, so its early returns already report failure. Segments
 * are split on first use and cached, so the public text must be final before the first segment is
 * read.
 */
#include "network/records/MasterResponse.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <string_view>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxhelper {

namespace {

constexpr std::string_view kMasterResponseBinaryMarker = "&Binary=";

// An optional sign and decimal digits, as a whole, within 32 bits.
std::optional<std::int32_t> ParseMasterResponseCode(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  // An empty text and a lone sign both end up here, as neither has a digit.
  if (pos == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checking inside the loop keeps a long run of digits from overflowing 64 bits. 2147483648 may
    // still pass, because with a minus sign it is the smallest 32-bit value; without one the range
    // check below refuses it.
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

MasterResponse MasterResponse::Parse(const std::uint8_t* data, std::size_t length) {
  MasterResponse response;
  const std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : length);
  // The first "@" ends the code; later ones belong to the text, where "@-@" needs them.
  const std::size_t at = bytes.find('@');
  if (at == std::string_view::npos) return response;
  const auto code = ParseMasterResponseCode(bytes.substr(0, at));
  if (!code) return response;
  response.errorCode = *code;
  std::string_view rest = bytes.substr(at + 1);
  if (rest.size() >= kMasterResponseBinaryMarker.size()) {
    // The search runs from the end, so earlier markers stay in the text. "0@a&Binary=xy" gives
    // code 0, text "a" and the binary bytes "xy".
    const std::size_t marker = rest.rfind(kMasterResponseBinaryMarker);
    if (marker != std::string_view::npos) {
      const std::string_view tail = rest.substr(marker + kMasterResponseBinaryMarker.size());
      response.binary.assign(tail.begin(), tail.end());
      rest = rest.substr(0, marker);
    }
  }
  response.text = Utf82WString(rest, true);
  return response;
}

std::wstring MasterResponse::GetSegment(std::size_t n) const {
  if (!m_segments) {
    // Splitting must come before the unescaping, or a restored "_" would split too: "a@-@b_c"
    // becomes "a_b" and "c".
    std::vector<std::wstring> segments = SplitAtEvery(text, L'_');
    for (std::wstring& segment : segments) {
      std::size_t pos = 0;
      while ((pos = segment.find(L"@-@", pos)) != std::wstring::npos) {
        segment.replace(pos, 3, L"_");
        pos += 1;
      }
    }
    m_segments = std::move(segments);
  }
  if (n == 0 || n > m_segments->size()) return {};
  return (*m_segments)[n - 1];
}

std::int32_t MasterResponse::GetSegmentInt(std::size_t n) const { return StringToInt(GetSegment(n), 0); }

std::wstring MasterResponse::TextForLog(const std::wstring& function) const {
  std::wstring lower = function;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  if (lower != L"reg") return text;
  // "<id>:<ic>+<version>+<attraction GUID>": the IC ends at the first "+".
  const std::size_t idEnd = text.find(L':');
  if (idEnd == std::wstring::npos) return text;
  // Without a "+" the minimum is the text's end, so everything after the colon is masked and the
  // last substr is empty. "5:abc+1" keeps "5:" and "+1".
  const std::size_t icEnd = std::min(text.find(L'+', idEnd), text.size());
  return text.substr(0, idEnd + 1) + MaskedForLog(std::wstring_view(text).substr(idEnd + 1, icEnd - idEnd - 1)) +
         text.substr(icEnd);
}

}  // namespace oxhelper
