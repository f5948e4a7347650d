#pragma once
// The single entry of all received secure-channel traffic of the process. It
// listens on the process-wide transport (the loopback over the session
// layer's transport) and hands every received class-15 command to the
// connection it belongs to: found by the sender ID the transport reports and
// the connection ID in the command, or made for a ClientHello. A packet for a
// connection it does not know is answered, in its acknowledgement, with a
// critical ConnectionReset of code 7 ("Connection not found").
//
//   type 1  ClientHello      a new accepting connection for the sender (the map
//                            refuses one past its per-sender cap); dropped when
//                            its random was among the last kRecentHelloRandoms
//                            seen (a replayed hello would cost a signature again)
//   type 4  ClientHandshake  connection ID from parameter 1
//   type 11 SecurePacket     connection ID from parameter 2
//   type 10 ConnectionReset  dropped silently
//   others                   dropped after a level-300 line
//
// The rest of its interface forwards to its connection map. It runs on the
// threads on which the transport delivers and relies on the map's locking; one
// mutex of its own guards the memory of recent randoms. Destroying it stops
// the map.

#include "encryption/securenetwork/IConnectionMultiplexer.h"
#include "encryption/securenetwork/ISecureNetworkConnectionMap.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace oxencrypt {

class ConnectionMultiplexer : public IConnectionMultiplexer,
                              public std::enable_shared_from_this<ConnectionMultiplexer> {
 public:
  // ClientHello randoms remembered (the oldest is forgotten first).
  static constexpr std::size_t kRecentHelloRandoms = 2048;

  // Asks the factory for the map (required, as is the transport:
  // std::invalid_argument) and registers for the transport's packets.
  static std::shared_ptr<ConnectionMultiplexer> Create(std::shared_ptr<ISecureNetworkTransport> lowerTransport,
                                                       ISecureNetworkConnectionMapFactory& connectionMapFactory);

  ConnectionMultiplexer(std::shared_ptr<ISecureNetworkTransport> lowerTransport,
                        std::shared_ptr<ISecureNetworkConnectionMap> connectionMap);
  ConnectionMultiplexer(const ConnectionMultiplexer&) = delete;
  ConnectionMultiplexer& operator=(const ConnectionMultiplexer&) = delete;
  ~ConnectionMultiplexer() override;

  boost::signals2::connection RegisterReceiver(ReceiveCallback callback) override;
  SecureNetworkConnectionPtr GetConnection(std::uint32_t remoteID,
                                           const std::shared_ptr<ISecureNetwork>& secureNetwork) override;
  std::vector<SecureNetworkConnectionPtr> GetAllConnections() override;
  void CloseAllConnections() override;
  void CloseConnectionsTo(std::uint32_t remoteID) override;

  // A packet of the lower transport. The error code is not looked at; the
  // Context must carry the secure network under SecureNetworkKey().
  void OnDataReceived(const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
                      std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                      const Context& context);

 private:
  struct Found {
    SecureNetworkConnectionPtr connection;
    // No connection: answer with the reset.
    bool reset = false;
  };

  void OnBCommandReceived(const oxhelper::BCommand& command, const std::shared_ptr<ISecureNetwork>& secureNetwork,
                          std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement);
  Found FindOrCreateConnection(const oxhelper::BCommand& command, std::uint32_t senderID);
  // Remembers the ClientHello's random; false when it was among the recent ones.
  bool IsNewHelloRandom(const oxhelper::BCommand& hello);

  const std::shared_ptr<ISecureNetworkTransport> m_lower;
  const std::shared_ptr<ISecureNetworkConnectionMap> m_connectionMap;
  boost::signals2::scoped_connection m_lowerRegistration;
  std::mutex m_randomsMutex;
  // A digest of each recent random: the set, and the ring that forgets the oldest.
  std::unordered_set<std::uint64_t> m_recentRandoms;
  std::vector<std::uint64_t> m_randomRing;
  std::size_t m_randomRingNext = 0;
};

}  // namespace oxencrypt
