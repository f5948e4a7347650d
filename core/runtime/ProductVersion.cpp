/*
 * Builds the reported version text and parses version texts into three comparable numbers.
 * GetVersionString joins the build constants with the short code that a fixed table gives for the
 * running edition. In the other direction OxVersion cuts a text down to its digit span, splits it
 * at dots and passes the pieces to ReadNumber, whose refusals leave fields as they were. IsAtLeast
 * then compares only the numbers, so suffixes such as " KQ" play no part.
 */
#include "core/runtime/ProductVersion.h"

#include "core/runtime/Edition.h"

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

namespace oxhelper {

const std::wstring kVersionMarkerS = L" S";
const std::wstring kVersionMarkerR = L" R";
const std::wstring kVersionMarkerBeta = L" Beta";
const std::wstring kVersionMarkerBETA = L" BETA";

// Several editions can share a code, so the code cannot be turned back into an edition. An
// unlisted edition gives an empty text, and GetVersionString then ends in a space.
std::wstring GetProductShortCodeForEdition(std::uint32_t edition) {
  switch (edition) {
    case 0: return L"Unknown";
    case 2:
    case 21:
    case 25: return L"KQ";
    case 10:
    case 20: return L"PF";
    case 3: return L"QS";
    case 4: return L"HS";
    case 5: return L"MT";
    case 6: return L"ST";
    case 9: return L"RM";
    case 11: return L"IO";
    case 12: return L"AP";
    case 13: return L"MN";
    case 17: return L"BR";
    case 22: return L"AS";
    case 23: return L"SV";
    case 24: return L"PI";
    case 27: return L"HX";
    case 28: return L"QR";
    default: return std::wstring();
  }
}

std::wstring GetProductShortCode() { return GetProductShortCodeForEdition(GetEdition()); }

std::wstring GetVersionString() {
  return std::to_wstring(kVersionMajor) + L"." + std::to_wstring(kVersionMinor) + L"." +
         std::to_wstring(kVersionBuild) + L" " + GetProductShortCode();
}

namespace {

// Accepts only 0 to 9, whatever the locale; the subtraction of L'0' in ReadNumber relies on this.
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A plain unsigned decimal number that fits 32 bits.
std::optional<std::uint32_t> ReadNumber(std::wstring_view piece) {
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : piece) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    // Checked after every digit, so the 64-bit sum cannot overflow: 4294967295 passes, 4294967296
    // is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// The fields are already zero here, so missing pieces read as 0. A virtual call in a constructor
// runs this class's SetVersion, not an override.
OxVersion::OxVersion(const std::wstring& text) { SetVersion(text); }

void OxVersion::SetVersion(const std::wstring& text) {
  m_text = text;
  std::size_t first = 0;
  while (first < text.size() && !IsDigit(text[first])) ++first;
  if (first == text.size()) return;
  // At least one digit exists from here on, so the backward search stops in time. "v2..5 R" is
  // trimmed to "2..5", giving major 2 and minor 5 with build untouched.
  std::size_t last = text.size() - 1;
  while (!IsDigit(text[last])) --last;
  const std::wstring_view trimmed = std::wstring_view(text).substr(first, last - first + 1);

  // Split at ".", a run of dots counting as one separator.
  std::vector<std::wstring_view> pieces;
  std::size_t start = 0;
  while (start < trimmed.size() && pieces.size() < 3) {
    std::size_t dot = trimmed.find(L'.', start);
    if (dot == std::wstring_view::npos) dot = trimmed.size();
    pieces.push_back(trimmed.substr(start, dot - start));
    start = dot;
    while (start < trimmed.size() && trimmed[start] == L'.') ++start;
  }
  std::uint32_t* fields[3] = {&m_major, &m_minor, &m_build};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (const auto value = ReadNumber(pieces[i])) *fields[i] = *value;
  }
}

bool OxVersion::IsAtLeast(const OxVersion& other) const {
  // The first differing field decides: 11.0.5 is at least 10.9.80.
  return std::tie(m_major, m_minor, m_build) >= std::tie(other.m_major, other.m_minor, other.m_build);
}

}  // namespace oxhelper
