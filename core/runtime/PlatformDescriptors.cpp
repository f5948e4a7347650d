/*
 * Describes the device and the current run as numbers and text. The version functions parse the
 * profile's system version and pack it into one integer, from which the platform text is printed.
 * The reboot identifier runs from a clock reading through ISO text and UTF-16 bytes to an MD5
 * digest, which is computed once and then shared by the whole process. The start second is a
 * separate atomic that stays 0 until it is marked, and the name tables at the end are fixed.
 */
#include "core/runtime/PlatformDescriptors.h"

#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "core/runtime/Uuid.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"

// Has to come before the include: the header provides the Weak namespace, through which MD5 is
// named below, only when this is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace oxhelper {

// ---------------------------------------------------------------------------
// OS version

namespace {

// A major above this could not be shifted into 32 bits.
constexpr std::uint32_t kMaxMajor = 0xFFFFFF;

struct SystemVersionParts {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  bool valid = false;
};

// Up to three dot-separated decimal numbers from the start of the text; parts
// that are missing count as 0.
SystemVersionParts ParseSystemVersion(const std::string& text) {
  SystemVersionParts parts;
  std::uint32_t* fields[3] = {&parts.major, &parts.minor, &parts.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') break;
      ++pos;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      // Testing after each digit keeps value at or below 167772159, so the multiplication cannot
      // overflow. The limit holds for minor and patch too, and exceeding it in any part voids the
      // whole version.
      if (value > kMaxMajor) return SystemVersionParts{};
      ++pos;
      ++digits;
    }
    if (digits == 0) {
      // Without a first number the text is unreadable, while a later gap just ends the parse: "9."
      // reads as 9.0.0 and "9.3beta" as 9.3.0.
      if (i == 0) return SystemVersionParts{};
      break;
    }
    *fields[i] = static_cast<std::uint32_t>(value);
  }
  parts.valid = true;
  return parts;
}

}  // namespace

std::uint32_t PackSystemVersion(const std::string& systemVersion) {
  const SystemVersionParts parts = ParseSystemVersion(systemVersion);
  if (!parts.valid) return 0;
  // Majors up to 15 are cut to four bits like the other parts; later majors are
  // kept whole so that 16.1 does not read as 0.1.
  const std::uint32_t major = parts.major < 16 ? (parts.major & 0xF) : parts.major;
  // Minor and patch wrap at 16: 10.12.17 gives 0xA00 | 0xC0 | 0x1 = 0xAC1.
  return (major << 8) | ((parts.minor & 0xF) << 4) | (parts.patch & 0xF);
}

std::uint32_t GetIOSVersion() { return PackSystemVersion(oxplatform::GetDeviceProfile().systemVersion); }

std::wstring GetOSVersionString() {
  const bool isPad = oxplatform::GetDeviceProfile().idiom == oxplatform::UserInterfaceIdiom::Pad;
  const std::uint32_t version = GetIOSVersion();
  char text[32];
  // The longest result has 6 leading characters, 6 hex digits of major and one each for minor and
  // patch, 14 in all, so the buffer cannot truncate it.
  std::snprintf(text, sizeof text, isPad ? "iPA%c%c %x%x%x" : "iPH%c%c %x%x%x", 'o', ' ', version >> 8,
                (version >> 4) & 0xF, version & 0xF);
  return StringToWString(text);
}

// ---------------------------------------------------------------------------
// Reboot identifier

std::wstring RebootHashiOS::FormatRebootTime(std::int64_t utcMicroseconds) {
  std::int64_t seconds = utcMicroseconds / 1000000;
  std::int64_t micros = utcMicroseconds % 1000000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder that must be
  // borrowed from the next unit. For -1 this gives second -1 and 999999 microseconds, and the same
  // step for days below leads to 1969-12-31T23:59:59.999999.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  // Civil date from days since 1970-01-01.
  std::int64_t days = seconds / 86400;
  std::int64_t secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Counts days from 0000-03-01 instead. With years starting in March the leap day falls at the
  // end of a year and needs no special case. Day 0 gives z = 719468, era 4, doe 135080, yoe 369,
  // doy 306 and mp 10, which is 1 January 1970.
  const std::int64_t z = days + 719468;
  // An era is 400 years or 146097 days. The subtraction for negative z makes the division round
  // down, which keeps doe within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them in a row from March take 153 days, which yields
  // the month without a table.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  char text[64];
  int length = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                             static_cast<long long>(year), static_cast<long long>(month),
                             static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                             static_cast<long long>((secondOfDay / 60) % 60), static_cast<long long>(secondOfDay % 60));
  // The identifier is a hash of this text, so any change of format, even writing a zero fraction,
  // would change the identifier for the same time.
  if (micros != 0 && length > 0 && static_cast<std::size_t>(length) < sizeof text) {
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%06lld",
                  static_cast<long long>(micros));
  }
  return StringToWString(text);
}

namespace {

boost::uuids::uuid RebootHashValue(std::int64_t utcMicroseconds) {
  const std::string utf16 = WStringToUtf16LEBytes(RebootHashiOS::FormatRebootTime(utcMicroseconds), false);
  boost::uuids::uuid value{};
  CryptoPP::Weak::MD5 md5;
  // The digest is written straight into the identifier's bytes and must fill them exactly. No UUID
  // version or variant bits are set afterwards.
  static_assert(sizeof value.data == CryptoPP::Weak::MD5::DIGESTSIZE);
  md5.CalculateDigest(value.data, reinterpret_cast<const CryptoPP::byte*>(utf16.data()), utf16.size());
  return value;
}

// Shared by all RebootHashiOS objects. The value is written only inside call_once, which also
// makes it visible to each caller that returns from it, so reading it needs no lock.
std::once_flag g_rebootHashOnce;
boost::uuids::uuid g_rebootHash{};

}  // namespace

// Works on the given time alone and neither reads nor sets the process's stored identifier.
std::wstring RebootHashiOS::ComputeRebootHash(std::int64_t utcMicroseconds) {
  return UuidToString(RebootHashValue(utcMicroseconds), kUuidFormatBraces);
}

std::wstring RebootHashiOS::GetRebootHash() {
  // A computation that throws leaves the flag unset, so a later call tries again.
  std::call_once(g_rebootHashOnce,
                 [] { g_rebootHash = RebootHashValue(oxplatform::GetClock()->WallTimeMicroseconds()); });
  return UuidToString(g_rebootHash, kUuidFormatBraces);
}

std::wstring GetRebootHash() {
  static RebootHashiOS hash;
  return hash.GetRebootHash();
}

// ---------------------------------------------------------------------------
// Start time

namespace {
std::atomic<std::uint64_t> g_markedStartSecond{0};
}

// Whole seconds, rounded down: a tick count of 12345 stores 12, and one below 1000 stores 0, the
// same as not marked. A repeated call overwrites the earlier value.
void MarkStartTime() { g_markedStartSecond.store(GetTickCountMs() / 1000); }

std::uint64_t GetStartTimeSeconds() { return g_markedStartSecond.load(); }

// ---------------------------------------------------------------------------
// Name tables

std::wstring CarrierTypeToString(CarrierType type) {
  switch (type) {
    case CarrierType::None: return L"None";
    case CarrierType::Router: return L"Router";
    case CarrierType::UdpToPartner: return L"UdpToPartner";
    case CarrierType::UdpToRouter: return L"UdpToRouter";
    case CarrierType::PrimaryCarrier: return L"PrimaryCarrier";
    case CarrierType::PassiveCarrier: return L"PassiveCarrier";
    case CarrierType::Transitioning: return L"Transitioning";
    case CarrierType::BestCarrier: return L"BestCarrier";
    case CarrierType::PreferLossy: return L"PreferLossy";
  }
  return L"???";
}

std::wstring CarrierTransportToString(CarrierTransport transport) {
  switch (transport) {
    case CarrierTransport::Tcp: return L"Tcp";
    case CarrierTransport::Http: return L"Http";
    case CarrierTransport::HttpFast: return L"HttpFast";
    case CarrierTransport::UDP: return L"UDP";
    case CarrierTransport::Port443: return L"Port443";
  }
  return L"???";
}

const std::map<std::int32_t, std::wstring>& GetHealthPropertyNames() {
  // Built once, on the first call, even when threads race for it. Callers share this one map
  // through the reference and must expect numbers that have no entry.
  static const std::map<std::int32_t, std::wstring> names = {
      {0, L"HP_Antivir"},       {1, L"HP_Firewall"},    {2, L"HP_Diskspace"},   {3, L"HP_OSUpdates"},
      {4, L"HP_Dummy"},         {5, L"HP_CPU"},         {6, L"HP_DiskHealth"},  {7, L"HP_EventLog"},
      {8, L"HP_Service"},       {9, L"HP_MemoryUsage"}, {10, L"HP_Process"},    {11, L"HP_MachineOnline"},
      {12, L"HP_DiskspaceMAC"}, {13, L"HP_OSXUpdates"}, {14, L"HP_ProcessMAC"}, {15, L"HP_DaemonMAC"},
      {16, L"HP_LogFileMAC"},   {17, L"HP_SystemLogMAC"},
  };
  return names;
}

const std::map<std::int32_t, std::wstring>& GetHealthStateNames() {
  static const std::map<std::int32_t, std::wstring> names = {
      {0, L"HS_NotMonitored"}, {1, L"HS_Good"},         {2, L"HS_Error"},
      {3, L"HS_Cleared"},      {4, L"HS_PendingError"}, {5, L"HS_PendingCleared"},
  };
  return names;
}

}  // namespace oxhelper
