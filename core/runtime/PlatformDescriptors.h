#pragma once
// What the core reports about its device and its run: the packed OS version and
// the platform text built from it, the per-process reboot identifier, the start
// second, the names of carrier types and transports, and the names of health
// properties and states.

#include <cstdint>
#include <map>
#include <string>

namespace oxhelper {

// The device's system version packed as (major << 8) | (minor << 4) | patch,
// minor and patch cut to four bits: 9.3.2 gives 0x932. Majors of 16 and above
// are kept whole (16.1 gives 0x1010). A missing minor or patch counts as 0; a
// text without a readable major gives 0.
std::uint32_t GetIOSVersion();
// Packs a system version text the same way.
std::uint32_t PackSystemVersion(const std::string& systemVersion);
// "iPHo  932" on a phone, "iPAo  932" on a tablet; the major in lower-case hex.
std::wstring GetOSVersionString();

class IRebootHash {
 public:
  virtual ~IRebootHash() = default;
  virtual std::wstring GetRebootHash() = 0;
};

// One identifier per run of the process: the MD5 of the UTF-16LE ISO text of
// the first call's UTC time, as braced lower-case UUID text.
class RebootHashiOS final : public IRebootHash {
 public:
  std::wstring GetRebootHash() override;

  // The identifier for a given UTC time in microseconds since 1970.
  static std::wstring ComputeRebootHash(std::int64_t utcMicroseconds);
  // "YYYY-MM-DDTHH:MM:SS", then "." and six digits when the microseconds are not 0.
  static std::wstring FormatRebootTime(std::int64_t utcMicroseconds);
};

// The process's reboot identifier (fixed by the first call).
std::wstring GetRebootHash();

// Stores GetTickCountMs() / 1000 as the start second of the process.
void MarkStartTime();
// The stored start second; 0 before MarkStartTime.
std::uint64_t GetStartTimeSeconds();

enum class CarrierType : std::int32_t {
  None = 0,
  Router = 1,
  UdpToPartner = 2,
  UdpToRouter = 3,
  PrimaryCarrier = 1000,
  PassiveCarrier = 1001,
  Transitioning = 1002,
  BestCarrier = 1003,
  PreferLossy = 1004,
};

enum class CarrierTransport : std::int32_t { Tcp = 0, Http = 1, HttpFast = 2, UDP = 3, Port443 = 4 };

// The names; "???" for any other value.
std::wstring CarrierTypeToString(CarrierType type);
std::wstring CarrierTransportToString(CarrierTransport transport);

// Health property numbers to names ("HP_Antivir" ... "HP_SystemLogMAC") and
// health state numbers to names ("HS_NotMonitored" ... "HS_PendingCleared").
const std::map<std::int32_t, std::wstring>& GetHealthPropertyNames();
const std::map<std::int32_t, std::wstring>& GetHealthStateNames();

}  // namespace oxhelper
