/*
 * Turns session numbers into grouped text and typed text back into numbers. Parsing happens once,
 * in the constructor that takes an input, and leaves a number, the mark that the special text was
 * typed, or neither; ToString reads that state later. Input with the wrong kind letter raises no
 * error: the number stays 0, which IsValid reports as false. The derived classes only fix the kind
 * letter and the special text.
 */
#include "core/runtime/GenericSessionIdentifier.h"

#include "core/runtime/StringConversion.h"

#include <cwctype>
#include <iomanip>
#include <sstream>

namespace oxhelper {

const std::wstring kSessionConnectResultSuccess = L"Success";
const std::wstring kSessionConnectResultStartDesktopFailed = L"StartDesktopFailed";
const std::wstring kSessionConnectResultConnectFailed = L"ConnectFailed";
const std::wstring kSessionConnectResultConnectForbidden = L"ConnectForbidden";
const std::wstring kSessionConnectResultConnectAlreadyJoined = L"ConnectAlreadyJoined";
const std::wstring kSessionConnectResultVideoChatAlreadyRunning = L"VideoChatAlreadyRunning";
const std::wstring kSessionConnectResultAudioCallAlreadyRunning = L"AudioCallAlreadyRunning";
const std::wstring kSpecialIdNewMeeting = L"SPECIAL_ID_NEW_MEETING";

namespace {
// The constructors use the literal so that identifiers made during static
// initialisation of other files do not depend on the order of initialisation.
constexpr const wchar_t* kNewMeetingText = L"SPECIAL_ID_NEW_MEETING";
}  // namespace

namespace {
bool IsIdentifierBlank(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

std::wstring Trim(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsIdentifierBlank(text[begin])) ++begin;
  while (end > begin && IsIdentifierBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}
}  // namespace

GenericSessionIdentifier::GenericSessionIdentifier(wchar_t kindLetter, std::wstring specialText)
    : m_specialText(std::move(specialText)), m_kindLetter(static_cast<uint32_t>(kindLetter)) {}

GenericSessionIdentifier::GenericSessionIdentifier(wchar_t kindLetter, std::wstring specialText, int32_t number)
    : m_specialText(std::move(specialText)), m_kindLetter(static_cast<uint32_t>(kindLetter)), m_number(number) {}

GenericSessionIdentifier::GenericSessionIdentifier(wchar_t kindLetter, std::wstring specialText,
                                                   const std::wstring& input)
    : m_specialText(std::move(specialText)), m_kindLetter(static_cast<uint32_t>(kindLetter)) {
  const std::wstring trimmed = Trim(input);
  // The match is exact, case included. It has to come before the letter test, since
  // "SPECIAL_ID_NEW_MEETING" does not begin with the meeting letter 'm' and would be rejected
  // there.
  if (trimmed == m_specialText) {
    m_madeFromText = true;
    return;
  }
  if (trimmed.empty()) return;
  // Only the input is lowered, so the kind letter handed to the constructor must be lower case to
  // match.
  if (static_cast<uint32_t>(std::towlower(static_cast<wint_t>(trimmed[0]))) != m_kindLetter) return;
  std::wstring digits;
  digits.reserve(trimmed.size());
  // Hyphens are dropped wherever they stand, so "M12-345-678" and "m12345678" both give the digits
  // "12345678".
  for (size_t i = 1; i < trimmed.size(); ++i) {
    if (trimmed[i] != L'-') digits.push_back(trimmed[i]);
  }
  m_number = StringToInt(digits, 0);
}

GenericSessionIdentifier::~GenericSessionIdentifier() = default;

std::wstring GenericSessionIdentifier::ToString() const {
  if (m_madeFromText) return m_specialText;
  const int32_t n = m_number;
  std::wostringstream out;
  // 12345678 splits into 12, 345 and 678 and gives "m12-345-678"; 5 gives "m00-000-005". The width
  // holds for one output only and is set again for each group, while the fill character stays. The
  // cast makes the letter print as a character instead of its code.
  out << static_cast<wchar_t>(m_kindLetter) << std::setfill(L'0') << std::setw(2) << n / 1000000 << L'-'
      << std::setw(3) << (n - (n / 1000000) * 1000000) / 1000 << L'-' << std::setw(3) << n - (n / 1000) * 1000;
  return out.str();
}

SupportSessionIdentifier::SupportSessionIdentifier() : GenericSessionIdentifier(L's', std::wstring()) {}
SupportSessionIdentifier::SupportSessionIdentifier(int32_t number)
    : GenericSessionIdentifier(L's', std::wstring(), number) {}

// Prints as "m00-000-000", not as the special text, because only parsing sets m_madeFromText.
MeetingIdentifier::MeetingIdentifier() : GenericSessionIdentifier(L'm', kNewMeetingText) {}
MeetingIdentifier::MeetingIdentifier(int32_t number) : GenericSessionIdentifier(L'm', kNewMeetingText, number) {}
MeetingIdentifier::MeetingIdentifier(const std::wstring& input)
    : GenericSessionIdentifier(L'm', kNewMeetingText, input) {}

}  // namespace oxhelper
