/*
 * Keeps a bounded window of samples and condenses it into a value and a reliability. AddSample
 * recalculates both under the mutex, so the getters just read stored results, and Get returns a
 * pair from one recalculation.
 */
#include "core/bandwidth/BandwidthSampleStore.h"

#include <algorithm>
#include <vector>

namespace oxhelper {

BandwidthSampleStore::BandwidthSampleStore() : m_samples(kCapacity) {}

void BandwidthSampleStore::AddSample(std::uint32_t sample) {
  std::lock_guard lock(m_mutex);
  m_samples.push_back(sample);
  Recalculate();
}

std::uint32_t BandwidthSampleStore::GetValue() const {
  std::lock_guard lock(m_mutex);
  return m_value;
}

std::int32_t BandwidthSampleStore::GetReliability() const {
  std::lock_guard lock(m_mutex);
  return m_reliability;
}

std::size_t BandwidthSampleStore::GetSampleCount() const {
  std::lock_guard lock(m_mutex);
  return m_samples.size();
}

void BandwidthSampleStore::Get(std::uint32_t& value, std::int32_t& reliability) const {
  std::lock_guard lock(m_mutex);
  value = m_value;
  reliability = m_reliability;
}

void BandwidthSampleStore::Recalculate() {
  m_value = 0;
  m_reliability = 0;
  if (m_samples.empty()) return;

  std::vector<std::uint32_t> sorted(m_samples.begin(), m_samples.end());
  std::sort(sorted.begin(), sorted.end());
  // An even count takes the upper of the two middle samples. For 100, 1000, 1200 and 9000 the
  // median is 1200 and the bounds are 150 and 9600, so 100 drops out, the value is 3733 and the
  // reliability 2.
  const std::uint64_t median = sorted[sorted.size() / 2];
  // The bounds and the sum are 64-bit: median * 8 and the sum of 16 samples
  // both overflow 32 bits for large samples.
  const std::uint64_t lower = median >> 3;
  const std::uint64_t upper = median * 8;

  std::uint64_t sum = 0;
  std::uint32_t kept = 0;
  for (std::uint32_t sample : sorted) {
    if (sample > lower && sample < upper) {
      sum += sample;
      ++kept;
    }
  }
  // Happens when the median is 0: both bounds are then 0 and no sample fits between them.
  if (kept == 0) return;
  m_value = static_cast<std::uint32_t>(static_cast<double>(sum) / kept);
  m_reliability = kept <= 2 ? 1 : (kept <= 5 ? 2 : 3);
}

}  // namespace oxhelper
