#pragma once
// The network metrics of one session: per carrier type (None, Router,
// UdpToPartner, UdpToRouter) the last record that the session's carriers
// published through its remote session. Nothing is aggregated; each
// publication replaces the entry of its carrier's type. The session's
// throughput accounting asks which value the carrier of a role published last.
//
// Records are stored on the publishing carrier's thread and read on the
// reader's; each entry is written and read whole under a small mutex, so that
// a reader sees a record from before or after a store, never half of each.

#include "core/runtime/PlatformDescriptors.h"
#include "network/session/SessionMemberInterfaces.h"
#include "transport/session/NetworkMetrics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace oxnetwork {

class OXSessionInformation;

class NetworkMetricsCollector : public INetworkMetricsCollector {
 public:
  using INetworkMetricsCollector::INetworkMetricsCollector;

  // Installs, on the session's new remote session, the function that stores
  // what its carriers publish; it keeps the record alive while installed. A
  // function installed before is replaced (the remote session logs that).
  // Nothing without a remote session; std::bad_weak_ptr when the record is
  // not held by a shared pointer.
  void SubscribeRemoteSession(const std::shared_ptr<oxasiolib::IRemoteSession>& session) override;
  // Removes the function from the record's remote session (when it is still
  // there); the values stored stay readable.
  void Shutdown() override;

  // Keeps the record as the entry of the carrier type (0 to 3; any other is
  // dropped). The record pointer only keeps the session alive.
  void StoreMetrics(const oxasiolib::NetworkMetrics& metrics, oxhelper::CarrierType carrierType,
                    const std::shared_ptr<OXSessionInformation>& session);
  // The partner bandwidth (saturated at 2^32 - 1) of the entry of the type
  // of the carrier in the role (1000 and up); the entry of type 0 when the
  // remote session is gone, has no carrier in the role or is switching
  // carriers.
  std::uint32_t GetSmoothedValue(oxhelper::CarrierType role) override;

 private:
  static constexpr std::size_t kCarrierTypes = 4;

  mutable std::mutex m_mutex;
  std::array<oxasiolib::NetworkMetrics, kCarrierTypes> m_entries{};
};

}  // namespace oxnetwork
