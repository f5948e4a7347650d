#pragma once
// Tables of named counters and gauges, fixed in size when made, safe from any
// thread. A counter only grows (bytes, events); a gauge goes up and down and
// may drive a linked counter: its "in" counter grows by one with every
// increment, its "out" counter with every decrement. Values are 64-bit
// atomics, so every step is one lock-free addition and 32-bit processors see
// each value whole; a gauge step and its linked counter are two separate steps.
//
// An index outside its table, or a counter slot outside 0..7, changes nothing
// and reads as 0.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace oxasiolib {

class CStatisticsBase : public std::enable_shared_from_this<CStatisticsBase> {
 public:
  // No linked counter.
  static constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;
  // Values per counter; slot 0 is the running total.
  static constexpr std::uint32_t kCounterSlots = 8;

  CStatisticsBase(std::uint32_t counterCount, std::uint32_t gaugeCount, std::uint32_t seriesCount);
  CStatisticsBase(const CStatisticsBase&) = delete;
  CStatisticsBase& operator=(const CStatisticsBase&) = delete;
  virtual ~CStatisticsBase();

  // Adds the amount to a value of the counter (slot 0, the total, unless told otherwise).
  void AddToCounter(std::uint32_t counter, std::uint64_t amount, std::uint32_t slot = 0);
  // Raises the gauge by one (and its in counter, when it has one); the new value.
  std::int64_t IncrementGauge(std::uint32_t gauge);
  // Lowers the gauge by one (and raises its out counter, when it has one); the new value.
  std::int64_t DecrementGauge(std::uint32_t gauge);
  std::int64_t GetGaugeValue(std::uint32_t gauge) const;
  std::uint64_t GetCounterValue(std::uint32_t counter, std::uint32_t slot = 0) const;

  std::uint32_t GetCounterCount() const { return static_cast<std::uint32_t>(m_counters.size()); }
  std::uint32_t GetGaugeCount() const { return static_cast<std::uint32_t>(m_gauges.size()); }
  std::uint32_t GetSeriesCount() const { return static_cast<std::uint32_t>(m_series.size()); }
  // Empty for an index outside the table.
  std::wstring GetCounterName(std::uint32_t counter) const;
  std::wstring GetGaugeName(std::uint32_t gauge) const;
  // 0 unless set (and for an index outside the table).
  std::uint32_t GetCounterExternalId(std::uint32_t counter) const;
  // kNoLink when the gauge has none.
  std::uint32_t GetGaugeInCounter(std::uint32_t gauge) const;
  std::uint32_t GetGaugeOutCounter(std::uint32_t gauge) const;

 protected:
  // Set up by the derived class's constructor, before the object is shared.
  void SetCounter(std::uint32_t counter, const std::wstring& name, std::uint32_t externalId = 0);
  void SetGauge(std::uint32_t gauge, const std::wstring& name);
  // Links a gauge to its in and out counters (kNoLink for none).
  void LinkGauge(std::uint32_t gauge, std::uint32_t inCounter, std::uint32_t outCounter);

 private:
  struct Counter {
    std::atomic<std::uint64_t> values[kCounterSlots] = {};
    std::wstring name;
    std::uint32_t externalId = 0;
  };
  struct Gauge {
    std::atomic<std::int64_t> value{0};
    std::uint32_t inCounter = kNoLink;
    std::uint32_t outCounter = kNoLink;
    std::wstring name;
  };
  struct Series {
    std::wstring name;
    std::mutex mutex;
    std::vector<std::int64_t> values;
  };

  Counter* FindCounter(std::uint32_t counter);
  const Counter* FindCounter(std::uint32_t counter) const;
  // A link that names no counter of the table counts nothing.
  void CountLink(std::uint32_t counter);

  std::vector<Counter> m_counters;
  std::vector<Gauge> m_gauges;
  std::vector<Series> m_series;
};

}  // namespace oxasiolib
