#pragma once
// The network counters: 42 named counters and 42 gauges into which every layer
// of the network side counts by fixed index. The network start-up makes the
// process-wide object and publishes it with SetAsioStatistics; it clears it
// again when the network stops. Counting sites take it with GetAsioStatistics
// and count nothing while none is published. Tests make and publish their own.

#include "transport/connection/CStatisticsBase.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

namespace oxasiolib {

// Counter indexes.
namespace AsioCounter {
enum : std::uint32_t {
  TransferRateI = 0,
  TransferRateO = 1,
  TransferRateIccmd = 2,
  TransferRateOccmd = 3,
  BCmdsForwarded = 4,
  IncomingConnects = 5,
  ConnectionGracefullyClosed = 6,
  ConnectionNotGracefullyClosed = 7,
  Reconnects = 8,
  ReceivedRouteCmdToClient = 9,
  RelayRouteCmdToClientFailed = 10,
  SentRouterCommand = 11,
  SentRouterCommandFailed = 12,
  ReceivedRouterCommand = 13,
  RelayRouterCommand = 14,
  RelayRouterCommandFailed = 15,
  ProcessRouterCommand = 16,
  RecvRCmdCompleteRoutingMap = 17,
  RecvRCmdChangeRoutingMap = 18,
  RecvRCmdAck = 19,
  RecvRCmdNoRoute = 20,
  SendRCmdAck = 21,
  SendRCmdCompleteRoutingMap = 22,
  SendRCmdChangeRoutingMap = 23,
  DuplicateKeepAlive = 24,
  RMAddClient = 25,
  RMRemoveClient = 26,
  RMAddClientRoute = 27,
  RMRemoveClientRoute = 28,
  RMUpdateClientRoute = 29,
  RMClientBecameDuplicate = 30,
  RMClientBecameUnique = 31,
  RMReadClient = 32,
  RMZombieRemoteSessionTimer = 33,
  ReceivedCmdByOfflineClient = 34,
  RecvSecureNetworkCommand = 35,
  SendSecureNetworkPacket = 36,
  SendSecureNetworkCommand = 37,
  RecvUdpPacket = 38,
  SentUdpPacket = 39,
  FlumeHttpRequests = 40,
  FlumeMessages = 41,
  Count = 42,
};
}  // namespace AsioCounter

// Gauge indexes.
namespace AsioGauge {
enum : std::uint32_t {
  ActiveKeepAlives = 0,
  RoutingMapClients = 1,
  RoutingMapGlobalClientRoutes = 2,
  RoutingMapDirectClientRoutes = 3,
  RoutingMapDuplicateClients = 4,
  RoutingMapZombieRoutes = 5,
  RoutingMapZombieClients = 6,
  RoutingMapConcurrentReaders = 7,
  ConnectionCount = 8,
  ConnectionListSize = 9,
  ConnectionPort80 = 10,
  ConnectionPort443 = 11,
  ConnectionPort843 = 12,
  ConnectionPort5936 = 13,
  ConnectionPort5937 = 14,
  ConnectionPort5938 = 15,
  ConnectionPort8080 = 16,
  ConnectionPortUdp = 17,
  IPv6ConnectionPort80 = 18,
  IPv6ConnectionPort443 = 19,
  IPv6ConnectionPort843 = 20,
  IPv6ConnectionPort5936 = 21,
  IPv6ConnectionPort5937 = 22,
  IPv6ConnectionPort5938 = 23,
  IPv6ConnectionPort8080 = 24,
  RemoteSessionCount = 25,
  RemoteSessionListSize = 26,
  RemoteSessionSessionTypeUnknown = 27,  // 27 + session type (0..6)
  RemoteSessionDirUnknown = 34,          // 34 + direction (0..2)
  RemoteSessionTypeUnknown = 37,         // 37 + carrier kind (1 TCP, 2 HTTP, 3 UDP)
  FlumeQueue = 41,
  Count = 42,
};
}  // namespace AsioGauge

class CAsioStatistics : public CStatisticsBase {
 public:
  CAsioStatistics();
  ~CAsioStatistics() override;

  // Lowers gauge 0 ("Active KeepAlives"), then emits the keep-alive-ended signal.
  void KeepAliveEnded();

  // Emitted (without a lock held) each time an active keep-alive ended.
  boost::signals2::signal<void()> KeepAliveEndedSignal;
};

// The process-wide network counters; null while none is published.
std::shared_ptr<CAsioStatistics> GetAsioStatistics();
// Publishes (or, with null, withdraws) the process-wide network counters.
void SetAsioStatistics(std::shared_ptr<CAsioStatistics> statistics);

}  // namespace oxasiolib
