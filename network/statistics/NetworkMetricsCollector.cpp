/*
 * Keeps the last metrics published for each carrier type and answers bandwidth queries from them.
 * A callback on the remote session writes through StoreMetrics, while GetSmoothedValue first
 * resolves a role to the carrier now holding it and then reads the entry of that carrier's type.
 * Both sides share one table, and its mutex is held just for the copy or the read.
 */
#include "network/statistics/NetworkMetricsCollector.h"

#include "network/session/OXSessionInformation.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace oxnetwork {

namespace {

// The table index of a carrier type; none for a role or selection.
std::optional<std::size_t> MetricsIndexOf(oxhelper::CarrierType carrierType, std::size_t entries) {
  // Widening to a signed 64-bit number lets one test refuse negative and large values alike: with
  // 4 entries, 3 gives index 3 and 1000 gives none.
  const auto index = static_cast<std::int64_t>(carrierType);
  if (index < 0 || index >= static_cast<std::int64_t>(entries)) return std::nullopt;
  return static_cast<std::size_t>(index);
}

}  // namespace

void NetworkMetricsCollector::SubscribeRemoteSession(const std::shared_ptr<oxasiolib::IRemoteSession>& session) {
  if (!session) return;
  std::shared_ptr<OXSessionInformation> record = GetSession().GetWeakSelf().lock();
  if (!record) throw std::bad_weak_ptr();
  // The callback uses a plain this pointer, so it carries the shared record along to hold the
  // session while carriers publish. Shutdown ends that hold by removing the function.
  session->SetPublishNetworkMetricsFun(
      [this, record = std::move(record)](const oxasiolib::NetworkMetrics& metrics, oxhelper::CarrierType type) {
        StoreMetrics(metrics, type, record);
      });
}

void NetworkMetricsCollector::Shutdown() {
  if (const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject()) {
    remote->ClearPublishNetworkMetricsFun();
  }
}

void NetworkMetricsCollector::StoreMetrics(const oxasiolib::NetworkMetrics& metrics,
                                           oxhelper::CarrierType carrierType,
                                           const std::shared_ptr<OXSessionInformation>& /*session*/) {
  const std::optional<std::size_t> index = MetricsIndexOf(carrierType, kCarrierTypes);
  if (!index) return;
  std::lock_guard lock(m_mutex);
  m_entries[*index] = metrics;
}

std::uint32_t NetworkMetricsCollector::GetSmoothedValue(oxhelper::CarrierType role) {
  oxhelper::CarrierType type = oxhelper::CarrierType::None;
  if (const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject()) {
    // No carrier while a switch runs: the lookup that would throw then is
    // not asked, since the caller is a timer handler on an I/O worker.
    if (const auto carrier = std::dynamic_pointer_cast<oxasiolib::Carrier>(remote->GetCarrierNoThrow(role))) {
      type = carrier->GetCarrierType();
    }
  }
  // The fallback keeps the index inside the table for a carrier type without an entry too.
  const std::size_t index = MetricsIndexOf(type, kCarrierTypes).value_or(0);
  std::uint64_t bandwidth = 0;
  {
    std::lock_guard lock(m_mutex);
    bandwidth = m_entries[index].partnerBandwidth;
  }
  // Capped before narrowing, since a plain cast would turn 2^32 + 5 into 5.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bandwidth, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace oxnetwork
