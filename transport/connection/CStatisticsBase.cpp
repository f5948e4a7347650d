/*
 * Keeps counters and gauges in vectors sized once by the constructor, and checks each index
 * against the table before touching an entry. Updates and reads of values are relaxed atomic
 * operations, while names, external IDs and links are plain fields that must be complete before
 * other threads see the object. A gauge step changes the gauge first and then passes its link to
 * CountLink.
 */
#include "transport/connection/CStatisticsBase.h"

namespace oxasiolib {

// The entries hold atomics and mutexes and so can be neither copied nor moved; the vectors are
// therefore built at full size and never grow. That also keeps pointers from FindCounter valid for
// the object's life.
CStatisticsBase::CStatisticsBase(std::uint32_t counterCount, std::uint32_t gaugeCount, std::uint32_t seriesCount)
    : m_counters(counterCount), m_gauges(gaugeCount), m_series(seriesCount) {}

CStatisticsBase::~CStatisticsBase() = default;

CStatisticsBase::Counter* CStatisticsBase::FindCounter(std::uint32_t counter) {
  return counter < m_counters.size() ? &m_counters[counter] : nullptr;
}

const CStatisticsBase::Counter* CStatisticsBase::FindCounter(std::uint32_t counter) const {
  return counter < m_counters.size() ? &m_counters[counter] : nullptr;
}

void CStatisticsBase::AddToCounter(std::uint32_t counter, std::uint64_t amount, std::uint32_t slot) {
  // An amount of 0 is dropped before the atomic write, which would change nothing.
  if (amount == 0 || slot >= kCounterSlots) return;
  if (Counter* entry = FindCounter(counter)) entry->values[slot].fetch_add(amount, std::memory_order_relaxed);
}

void CStatisticsBase::CountLink(std::uint32_t counter) {
  // No test for kNoLink is needed: 0xFFFFFFFF lies beyond the table, so FindCounter returns null.
  // A linked step goes to slot 0, the total.
  if (Counter* entry = FindCounter(counter)) entry->values[0].fetch_add(1, std::memory_order_relaxed);
}

std::int64_t CStatisticsBase::IncrementGauge(std::uint32_t gauge) {
  if (gauge >= m_gauges.size()) return 0;
  Gauge& entry = m_gauges[gauge];
  // fetch_add returns the value before the step, so 1 is added to report this caller's own result:
  // a gauge at 4 returns 5, even if another thread moves it right after.
  const std::int64_t value = entry.value.fetch_add(1, std::memory_order_relaxed) + 1;
  CountLink(entry.inCounter);
  return value;
}

std::int64_t CStatisticsBase::DecrementGauge(std::uint32_t gauge) {
  if (gauge >= m_gauges.size()) return 0;
  Gauge& entry = m_gauges[gauge];
  // Nothing stops the gauge at zero: a decrement at 0 returns -1, which the signed type can hold.
  const std::int64_t value = entry.value.fetch_sub(1, std::memory_order_relaxed) - 1;
  CountLink(entry.outCounter);
  return value;
}

std::int64_t CStatisticsBase::GetGaugeValue(std::uint32_t gauge) const {
  return gauge < m_gauges.size() ? m_gauges[gauge].value.load(std::memory_order_relaxed) : 0;
}

std::uint64_t CStatisticsBase::GetCounterValue(std::uint32_t counter, std::uint32_t slot) const {
  const Counter* entry = FindCounter(counter);
  return entry && slot < kCounterSlots ? entry->values[slot].load(std::memory_order_relaxed) : 0;
}

std::wstring CStatisticsBase::GetCounterName(std::uint32_t counter) const {
  const Counter* entry = FindCounter(counter);
  return entry ? entry->name : std::wstring();
}

std::wstring CStatisticsBase::GetGaugeName(std::uint32_t gauge) const {
  return gauge < m_gauges.size() ? m_gauges[gauge].name : std::wstring();
}

std::uint32_t CStatisticsBase::GetCounterExternalId(std::uint32_t counter) const {
  const Counter* entry = FindCounter(counter);
  return entry ? entry->externalId : 0;
}

std::uint32_t CStatisticsBase::GetGaugeInCounter(std::uint32_t gauge) const {
  // An index outside the table reads as kNoLink, not 0, since 0 is a valid counter index.
  return gauge < m_gauges.size() ? m_gauges[gauge].inCounter : kNoLink;
}

std::uint32_t CStatisticsBase::GetGaugeOutCounter(std::uint32_t gauge) const {
  return gauge < m_gauges.size() ? m_gauges[gauge].outCounter : kNoLink;
}

void CStatisticsBase::SetCounter(std::uint32_t counter, const std::wstring& name, std::uint32_t externalId) {
  if (Counter* entry = FindCounter(counter)) {
    entry->name = name;
    entry->externalId = externalId;
  }
}

void CStatisticsBase::SetGauge(std::uint32_t gauge, const std::wstring& name) {
  if (gauge < m_gauges.size()) m_gauges[gauge].name = name;
}

void CStatisticsBase::LinkGauge(std::uint32_t gauge, std::uint32_t inCounter, std::uint32_t outCounter) {
  // Only the gauge index is checked here; the counter indexes are checked at each step by
  // CountLink.
  if (gauge >= m_gauges.size()) return;
  m_gauges[gauge].inCounter = inCounter;
  m_gauges[gauge].outCounter = outCounter;
}

}  // namespace oxasiolib
