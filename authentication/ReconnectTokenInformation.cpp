/*
 * Supplies a numeric reconnect token together with the times needed to judge its age. The
 * constructor parses the creation text once, while the token stays in the connection parameters
 * until GetToken takes it. The number 0 stands for no token, which HasToken and GetToken both
 * respect. The current time is read anew from the clock on each call.
 */
#include "authentication/ReconnectTokenInformation.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/format.hpp>

#include <cctype>
#include <exception>
#include <optional>

#include "authentication/TextTokenInformation.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxshared {

namespace {

namespace pt = boost::posix_time;

// The number of `count` digits at `at`, or nothing.
std::optional<int> Digits(const std::string& text, std::size_t at, std::size_t count) {
  // Keeps the loop from reading past the end: for "202401" the day would need 6 + 2 characters,
  // more than the 6 there are, so the result is nothing. A sign or a space is refused by the digit
  // test.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYYMMDDTHHMMSS", optionally followed by "." or "," and the digits of a
// fraction of a second (microseconds kept).
std::optional<pt::ptime> ReadBasicDateTime(const std::string& text) {
  // The offsets are fixed: "20240102T030405" gives 2024 at 0, 01 at 4 and 02 at 6, then, after the
  // T at 8, 03 at 9, 04 at 11 and 05 at 13.
  const auto year = Digits(text, 0, 4), month = Digits(text, 4, 2), day = Digits(text, 6, 2);
  const auto hours = Digits(text, 9, 2), minutes = Digits(text, 11, 2), seconds = Digits(text, 13, 2);
  if (!year || !month || !day || text.size() < 15 || text[8] != 'T' || !hours || !minutes || !seconds) return std::nullopt;
  // Durations would silently carry over, making hour 24 the next day, so the time is checked here.
  // Month and day are left to the date constructor, which throws on a bad value.
  if (*hours > 23 || *minutes > 59 || *seconds > 59) return std::nullopt;
  long microseconds = 0;
  if (text.size() > 15) {
    // A separator with no digit after it is refused.
    if ((text[15] != '.' && text[15] != ',') || text.size() == 16) return std::nullopt;
    // The first fraction digit is worth 100000 microseconds and each further one a tenth of that:
    // ".25" gives 200000 + 50000 = 250000. After six digits the scale is 0, so later digits are
    // still checked but add nothing.
    long scale = 100000;
    for (std::size_t i = 16; i < text.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      microseconds += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  try {
    const boost::gregorian::date date(static_cast<unsigned short>(*year), static_cast<unsigned short>(*month),
                                      static_cast<unsigned short>(*day));
    return pt::ptime(date, pt::hours(*hours) + pt::minutes(*minutes) + pt::seconds(*seconds) +
                               pt::microseconds(microseconds));
  } catch (const std::exception&) {  // a day that does not exist
    return std::nullopt;
  }
}

}  // namespace

ReconnectTokenInformation::ReconnectTokenInformation(std::shared_ptr<CConnectParam> holder, std::uint32_t senderID,
                                                     const std::wstring& creationTimeText,
                                                     boost::posix_time::time_duration validityDuration,
                                                     std::shared_ptr<oxhelper::IUtcClock> clock)
    : m_holder(std::move(holder)),
      m_senderID(senderID),
      m_validityDuration(validityDuration),
      m_clock(clock ? std::move(clock) : oxhelper::GetSystemUtcClock()) {
  if (const std::optional<pt::ptime> created = ReadBasicDateTime(oxhelper::WStringToString(creationTimeText))) {
    m_creationTime = *created;
  } else {
    oxhelper::LogFormatted(
        boost::wformat(L"ReconnectTokenInformation::ReconnectTokenInformation: Invalid token time: %1%") % creationTimeText,
        100);
  }
}

bool ReconnectTokenInformation::HasToken() const { return m_holder->GetReconnectToken() != 0; }

oxhelper::CByteArrayWrapper ReconnectTokenInformation::GetToken() {
  const std::int32_t token = m_holder->TakeReconnectToken();
  // An empty array, not the text "0", tells the caller that there is no token.
  if (token == 0) return {};
  // The number 1234 becomes the text "1234" and so eight bytes; a negative number keeps its minus
  // sign.
  return TokenTextBytes(std::to_wstring(token));
}

boost::posix_time::ptime ReconnectTokenInformation::GetCurrentTime() const {
  const pt::ptime now = m_clock->Now();
  // A special value such as not-a-date-time has no usable date or time of day, so it is passed on
  // before the arithmetic.
  if (now.is_special()) return now;
  // Cuts the fraction off without rounding: 03:04:05.9 becomes 03:04:05.
  return pt::ptime(now.date(), pt::seconds(now.time_of_day().total_seconds()));
}

}  // namespace oxshared
