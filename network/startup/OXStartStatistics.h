#pragma once
// The start statistics: once per start of the network side the device it runs
// on is reported (system version, processor, memory, model, kernel, time
// zone, and the core data), as soon as the statistics configuration enables
// the event "NET", "STRT", "STAT". The facts come from the platform's
// operations below; OXStartStatisticsIOS answers them for this device.
//
// Init makes the instance (when there is none) and subscribes it; the report
// is sent at most once per instance, and the instance goes once it is sent
// (or at Shutdown). The holder of the instance is guarded: the subscription's
// callback may run on a worker thread while the network side stops.

#include "statistics/OXStartStatistics.pb.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace oxnetwork {

class OXStartStatistics : public std::enable_shared_from_this<OXStartStatistics> {
 public:
  using Factory = std::function<std::shared_ptr<OXStartStatistics>()>;

  OXStartStatistics(const OXStartStatistics&) = delete;
  OXStartStatistics& operator=(const OXStartStatistics&) = delete;
  // Disconnects the subscription.
  virtual ~OXStartStatistics();

  // Called by the network side's start and stop.
  static void Init();
  static void Shutdown();
  // What Init makes when the holder is empty (tests); empty: this device's.
  static void SetFactoryForTesting(Factory factory);
  // The instance waiting to report (tests).
  static std::shared_ptr<OXStartStatistics> GetInstance();

  virtual std::wstring GetOsVersionText() = 0;
  // 2 when the processor runs 64-bit code, else 1.
  virtual std::int32_t GetBitness() = 0;
  virtual std::int32_t GetPlatformCode() = 0;
  virtual std::optional<std::uint32_t> GetCpuCount() = 0;
  virtual std::optional<std::uint64_t> GetMemorySize() = 0;
  virtual std::optional<std::int32_t> GetPlatformKind() = 0;
  virtual std::optional<std::wstring> GetKernelVersion() = 0;
  virtual std::optional<bool> GetPlatformFlag() = 0;
  virtual std::optional<std::wstring> GetModel() = 0;
  virtual std::optional<std::wstring> GetPlatformText();
  // Local time minus universal time now, in whole minutes (negative west of UTC).
  virtual std::int32_t GetUtcOffsetMinutes();

  // The message as Send reports it, collected now.
  oxstatisticsevents::OXStartStatistics MakeMessage();

 protected:
  OXStartStatistics() = default;

 private:
  // Reports the message once and empties the holder when it holds this instance.
  void Send();
  void KeepSubscription(boost::signals2::connection connection);
  void DropSubscription();

  std::mutex m_mutex;
  boost::signals2::connection m_subscription;
  std::atomic<bool> m_sent{false};
};

}  // namespace oxnetwork
