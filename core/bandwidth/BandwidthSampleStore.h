#pragma once
// The last 16 samples of a bandwidth test and the value and reliability
// derived from them. Outliers (not within an eighth to eight times the median)
// are left out of the value; the more samples agree, the higher the reliability.

#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace oxhelper {

class BandwidthSampleStore {
 public:
  static constexpr std::size_t kCapacity = 16;

  BandwidthSampleStore();

  // Adds the sample (dropping the oldest of 16) and recalculates.
  void AddSample(std::uint32_t sample);

  std::uint32_t GetValue() const;
  std::int32_t GetReliability() const;
  std::size_t GetSampleCount() const;
  // Value and reliability read together.
  void Get(std::uint32_t& value, std::int32_t& reliability) const;

 private:
  void Recalculate();

  mutable std::mutex m_mutex;
  boost::circular_buffer<std::uint32_t> m_samples;
  std::uint32_t m_value = 0;
  std::int32_t m_reliability = 0;
};

}  // namespace oxhelper
