/*
 * Converts timestamps between numbers and text, folds permission entries into a mode word, and
 * copies file records. Parsed text passes through a digit reader and range checks before day
 * arithmetic turns it into seconds, and the numeric constructor then writes the text anew, so a
 * parsed time carries the normalised form and not its input. Permission names that map to no mode
 * bit end up in a list per principal. Each write of the transferred size goes through one setter,
 * which stores first and signals afterwards.
 */
#include "datatransceiver/files/File.h"

#include <cstdio>
#include <cwchar>
#include <limits>
#include <utility>

namespace oxdatatransceiver {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (valid for every year an int64 of seconds can reach).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so that a leap day falls at the end of its year. For 1970-01-01
  // the year becomes 1969, the era 4, the year of the era 369 and the day of the year 306; that
  // makes day 135080 of the era, and 584388 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: year -1 gives era -1 and
  // year 399 of that era, so the later terms never see a negative year.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: April has m = 1 and
  // gives 31. The day must be at least 1, since the sum is unsigned.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which still gives year 399 and not 400.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil: day 306 gives index 10, which is January and
  // therefore belongs to the next calendar year.
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already lie in 1 to 12, because it indexes the table unchecked.
unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::wstring FormatFileTime(std::int64_t seconds, std::int32_t nanoseconds) {
  // Floor division: the time of day of an instant before 1970 is positive.
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t secondOfDay = seconds % kSecondsPerDay;
  // One second before 1970 gives day 0 and second -1, corrected here to day -1 and second 86399,
  // which prints as 1969-12-31T23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  // The sign is printed separately, so that the four-digit padding covers the digits alone: year
  // -5 becomes -0005.
  const unsigned long long absoluteYear =
      date.year < 0 ? 0ull - static_cast<unsigned long long>(date.year) : static_cast<unsigned long long>(date.year);
  wchar_t buffer[96];
  std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%ls%04llu-%02u-%02uT%02d:%02d:%02d,%09d",
                date.year < 0 ? L"-" : L"", absoluteYear, date.month, date.day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), nanoseconds);
  return buffer;
}

// A reader of fixed-width digit fields.
class FileTimeTextReader {
 public:
  explicit FileTimeTextReader(const std::wstring& text) : text_(text) {}

  // A failure leaves the position behind the digits already taken, so the caller has to give up
  // the whole text.
  bool Digits(std::size_t count, std::int64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (position_ >= text_.size() || text_[position_] < L'0' || text_[position_] > L'9') return false;
      value = value * 10 + (text_[position_++] - L'0');
    }
    return true;
  }
  // Between `least` and `most` digits.
  bool DigitRun(std::size_t least, std::size_t most, std::int64_t& value, std::size_t& count) {
    value = 0;
    count = 0;
    while (position_ < text_.size() && text_[position_] >= L'0' && text_[position_] <= L'9') {
      // One digit too many fails the run instead of being left for the next field.
      if (count == most) return false;
      value = value * 10 + (text_[position_++] - L'0');
      ++count;
    }
    return count >= least;
  }
  bool Take(wchar_t c) {
    if (position_ >= text_.size() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  bool AtEnd() const { return position_ == text_.size(); }

 private:
  // Only a reference, so the text must outlive the reader.
  const std::wstring& text_;
  std::size_t position_ = 0;
};

std::optional<FileTime> ParseFileTime(const std::wstring& text) {
  FileTimeTextReader reader(text);
  // A colon anywhere selects the extended form. The basic form has no separators, so its year is
  // exactly four digits and takes no sign.
  const bool extended = text.find(L':') != std::wstring::npos;
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (extended) {
    const bool negative = reader.Take(L'-');
    std::size_t yearDigits = 0;
    // Twelve year digits are enough for each year that FormatFileTime can write from 64-bit
    // seconds.
    if (!reader.DigitRun(4, 12, year, yearDigits) || !reader.Take(L'-') || !reader.Digits(2, month) ||
        !reader.Take(L'-') || !reader.Digits(2, day) || !reader.Take(L'T') || !reader.Digits(2, hour) ||
        !reader.Take(L':') || !reader.Digits(2, minute) || !reader.Take(L':') || !reader.Digits(2, second))
      return std::nullopt;
    if (negative) year = -year;
  } else if (!reader.Digits(4, year) || !reader.Digits(2, month) || !reader.Digits(2, day) || !reader.Take(L'T') ||
             !reader.Digits(2, hour) || !reader.Digits(2, minute) || !reader.Digits(2, second)) {
    return std::nullopt;
  }
  std::int64_t nanoseconds = 0;
  if (reader.Take(L',') || reader.Take(L'.')) {
    std::size_t digits = 0;
    if (!reader.DigitRun(1, 9, nanoseconds, digits)) return std::nullopt;
    // Scales the fraction to nanoseconds by its digit count: ",5" is read as 5 with one digit and
    // becomes 500000000.
    for (; digits < 9; ++digits) nanoseconds *= 10;
  }
  if (!reader.AtEnd()) return std::nullopt;
  // The month is tested first, since DaysInMonth relies on it. A leap second (60) is refused.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  // A twelve-digit year can exceed 64-bit seconds (about 3.2e19 for year 999999999999), so the sum
  // is made in 128 bits and range-checked before it is narrowed.
  const __int128 seconds = static_cast<__int128>(DaysFromCivil(year, static_cast<unsigned>(month),
                                                               static_cast<unsigned>(day))) *
                               kSecondsPerDay +
                           hour * 3600 + minute * 60 + second;
  if (seconds > std::numeric_limits<std::int64_t>::max() || seconds < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return FileTime(static_cast<std::int64_t>(seconds), static_cast<std::int32_t>(nanoseconds));
}

int PrincipalShift(const std::wstring& principal) {
  if (principal == L"Owner") return 6;
  if (principal == L"Group") return 3;
  if (principal == L"World") return 0;
  return -1;
}

std::uint32_t RightBit(const std::wstring& right) {
  if (right == L"r") return 4;
  if (right == L"w") return 2;
  if (right == L"x") return 1;
  return 0;
}

}  // namespace

FileTime::FileTime(std::int64_t seconds, std::int32_t nanoseconds)
    : seconds_(seconds), nanoseconds_(nanoseconds), text_(FormatFileTime(seconds, nanoseconds)) {}

FileTime FileTime::FromText(const std::wstring& text) {
  if (std::optional<FileTime> time = ParseFileTime(text)) return *time;
  // This time has the text of 1970-01-01, so it does not compare equal to a default FileTime,
  // whose text is empty.
  return FileTime(0, 0);
}

FileTime FileTimeFromDate(const std::optional<std::timespec>& date) {
  if (!date) return FileTime(0, 0);
  // One and a half seconds before 1970 arrives as -2 seconds and 500000000 nanoseconds; adding one
  // gives -1, the cut toward zero.
  std::int64_t seconds = date->tv_sec;
  // A date before 1970 with a fraction lies above its whole second.
  if (seconds < 0 && date->tv_nsec > 0) ++seconds;
  return FileTime(seconds, 0);
}

void FilePermissions::AddEntry(const std::wstring& principal, const FilePermissionEntry& entry) {
  const int shift = PrincipalShift(principal);
  const std::uint32_t right = RightBit(entry.right);
  if (shift < 0 || right == 0) {
    entries_[principal].push_back(entry);
    return;
  }
  // "w" for "Group" is 2 << 3 = 16, octal 020.
  const std::uint32_t bit = right << shift;
  if (entry.value == 0)
    mode_ &= ~bit;
  else if (entry.value == 1)
    mode_ |= bit;
}

void FilePermissions::AddEntries(const FilePermissions& other) {
  // A copy: the other set may be this one.
  const Entries source = other.entries_;
  for (const auto& [principal, list] : source)
    for (const FilePermissionEntry& entry : list) AddEntry(principal, entry);
}

std::wstring FileAttributes::Value(const std::wstring& name) const {
  const auto found = map_.find(name);
  return found == map_.end() ? std::wstring() : found->second;
}

void File::Assign(const File& other) {
  path_ = other.path_;
  size_ = other.size_;
  if (&other != this) {
    attributes_ = other.attributes_;
    permissions_ = other.permissions_;
    times_ = other.times_;
  }
  // Comes last, so that observers of the signal already see the other copied fields. It also runs
  // when a File is assigned to itself.
  SetTransferredSize(other.GetTransferredSize());
}

void File::SetTransferredSize(DataSize size) {
  // Stored before the signal, so a slot that asks for the size gets the new one. Slots run on the
  // calling thread, even when the value is unchanged.
  transferredSize_.store(size);
  transferredSizeChanged_();
}

boost::signals2::connection File::ConnectTransferredSizeChanged(const TransferredSizeChanged::slot_type& slot) const {
  // Destroying the returned connection does not disconnect the slot; a caller whose slot has a
  // shorter life than the File must disconnect it.
  return transferredSizeChanged_.connect(slot);
}

std::shared_ptr<File> MakeFile(const std::string& path) { return std::make_shared<File>(path); }

}  // namespace oxdatatransceiver
