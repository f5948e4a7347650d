/*
 * Names the network counters and gauges and holds the one published statistics object. The
 * constructor walks two name tables by index, adds external ids and links four gauges to counters.
 * Publishing swaps a shared pointer in an atomic slot, so a counting thread takes its own
 * reference and the object outlives a swap made meanwhile. The slot starts out null, so callers
 * have to test what they load.
 */
#include "transport/connection/CAsioStatistics.h"

#include <atomic>
#include <utility>

namespace oxasiolib {
namespace {

// The position is the counter's index in AsioCounter, so swapping two strings mislabels both
// counters. A string too many does not compile, but one too few leaves a null name at the end,
// which the constructor would pass on.
const wchar_t* const kAsioCounterNames[AsioCounter::Count] = {
    L"TransferRateI [B]",
    L"TransferRateO [B]",
    L"TransferRateIccmd [B]",
    L"TransferRateOccmd [B]",
    L"BCmds forwarded",
    L"IncomingConnects",
    L"Connection gracefully closed",
    L"Connection not gracefully closed",
    L"Reconnects",
    L"Received RouteCmdToClient",
    L"Relay RouteCmdToClient failed",
    L"Sent RouterCommand",
    L"Sent RouterCommand failed",
    L"Received RouterCommand",
    L"Relay RouterCommand",
    L"Relay RouterCommand failed",
    L"Process RouterCommand",
    L"Recv RCmd CompleteRoutingMap",
    L"Recv RCmd ChangeRoutingMap",
    L"Recv RCmd Ack",
    L"Recv RCmd NoRoute",
    L"Send RCmd Ack",
    L"Send RCmd CompleteRoutingMap",
    L"Send RCmd ChangeRoutingMap",
    L"DuplicateKeepAlive",
    L"RM AddClient",
    L"RM RemoveClient",
    L"RM AddClientRoute",
    L"RM RemoveClientRoute",
    L"RM UpdateClientRoute",
    L"RM ClientBecameDuplicate",
    L"RM ClientBecameUnique",
    L"RM ReadClient",
    L"RM Zombie RemoteSession Timer",
    L"Received Cmd by Offline-Client",
    L"Recv SecureNetworkCommand",
    L"Send SecureNetworkPacket",
    L"Send SecureNetworkCommand",
    L"Recv UDP packet",
    L"Sent UDP packet",
    L"Flume HTTP Requests",
    L"Flume Messages",
};

// Positional like the counter names. The runs for session type, direction and carrier kind must
// also keep their inner order, because their index is a base plus a value: session type 5 is 27 +
// 5 = 32, "Ping".
const wchar_t* const kAsioGaugeNames[AsioGauge::Count] = {
    L"Active KeepAlives",
    L"RoutingMap Clients",
    L"RoutingMap Global Client Routes",
    L"RoutingMap Direct Client Routes",
    L"RoutingMap Duplicate Clients",
    L"RoutingMap Zombie Routes",
    L"RoutingMap Zombie Clients",
    L"RoutingMap Concurrent Readers",
    L"Connection Count",
    L"Connection ListSize",
    L"Connection Port 80",
    L"Connection Port 443",
    L"Connection Port 843",
    L"Connection Port 5936",
    L"Connection Port 5937",
    L"Connection Port 5938",
    L"Connection Port 8080",
    L"Connection Port UDP",
    L"Established IPv6 connection Port 80",
    L"Established IPv6 connection Port 443",
    L"Established IPv6 connection Port 843",
    L"Established IPv6 connection Port 5936",
    L"Established IPv6 connection Port 5937",
    L"Established IPv6 connection Port 5938",
    L"Established IPv6 connection port 8080",
    L"RemoteSession Count",
    L"RemoteSession ListSize",
    L"RemoteSession SessionType Unknown",
    L"RemoteSession SessionType MainKeepAliveConnection",
    L"RemoteSession SessionType KeepAlive",
    L"RemoteSession SessionType RoutingSession",
    L"RemoteSession SessionType MasterConnect",
    L"RemoteSession SessionType Ping",
    L"RemoteSession SessionType KeepAliveRequest",
    L"RemoteSession Dir Unknown",
    L"RemoteSession Dir Incoming",
    L"RemoteSession Dir Outgoing",
    L"RemoteSession Type Unknown",
    L"RemoteSession Type Tcp",
    L"RemoteSession Type Http",
    L"RemoteSession Type Udp",
    L"Flume Queue",
};

// Counters that carry an external id.
const struct {
  // An index into kAsioCounterNames. The ids do not follow the counter order: 18 has 10005 and 17
  // has 10006.
  std::uint32_t counter;
  std::uint32_t externalId;
} kAsioCounterExternalIds[] = {
    {20, 10000}, {13, 10001}, {14, 10002}, {15, 10003}, {16, 10004}, {18, 10005}, {17, 10006},
    {11, 10007}, {12, 10008}, {32, 10009}, {34, 10010}, {35, 10011}, {36, 10012}, {37, 10013},
};

std::atomic<std::shared_ptr<CAsioStatistics>>& AsioStatisticsSlot() {
  // Never destroyed: connections count into it from workers until the process ends.
  static auto* slot = new std::atomic<std::shared_ptr<CAsioStatistics>>();
  return *slot;
}

}  // namespace

CAsioStatistics::CAsioStatistics() : CStatisticsBase(AsioCounter::Count, AsioGauge::Count, 0) {
  for (std::uint32_t i = 0; i < AsioCounter::Count; ++i) SetCounter(i, kAsioCounterNames[i]);
  // A second call for these counters, now with the id; the name comes from the same table, so both
  // calls agree on it.
  for (const auto& entry : kAsioCounterExternalIds)
    SetCounter(entry.counter, kAsioCounterNames[entry.counter], entry.externalId);
  for (std::uint32_t i = 0; i < AsioGauge::Count; ++i) SetGauge(i, kAsioGaugeNames[i]);
  LinkGauge(AsioGauge::RoutingMapClients, AsioCounter::RMAddClient, AsioCounter::RMRemoveClient);
  LinkGauge(AsioGauge::RoutingMapGlobalClientRoutes, AsioCounter::RMAddClientRoute, AsioCounter::RMRemoveClientRoute);
  LinkGauge(AsioGauge::RoutingMapDuplicateClients, AsioCounter::RMClientBecameDuplicate,
            AsioCounter::RMClientBecameUnique);
  // No counter marks the end of a read, so kNoLink stands in the place of the lowering counter.
  LinkGauge(AsioGauge::RoutingMapConcurrentReaders, AsioCounter::RMReadClient, kNoLink);
}

CAsioStatistics::~CAsioStatistics() = default;

// The gauge goes down before the signal, so a slot that reads it finds this keep-alive already
// taken off. The slots run on the calling thread before this returns.
void CAsioStatistics::KeepAliveEnded() {
  DecrementGauge(AsioGauge::ActiveKeepAlives);
  KeepAliveEndedSignal();
}

std::shared_ptr<CAsioStatistics> GetAsioStatistics() { return AsioStatisticsSlot().load(); }

void SetAsioStatistics(std::shared_ptr<CAsioStatistics> statistics) {
  // The previous object is released here, after the slot changed.
  std::shared_ptr<CAsioStatistics> previous = AsioStatisticsSlot().exchange(std::move(statistics));
}

}  // namespace oxasiolib
