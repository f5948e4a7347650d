/*
 * Routes packets from the lower transport to secure connections. Create builds the object and then
 * hooks OnDataReceived to the transport; from there a packet is unwrapped to a command, checked
 * for its class, matched by FindOrCreateConnection, and either handed to the connection or
 * answered with a reset. The connections live in the map, which does its own locking. The state
 * guarded here is the memory of ClientHello randoms, a set and a ring that change together under
 * one mutex.
 */
#include "encryption/securenetwork/ConnectionMultiplexer.h"

#include "core/runtime/Logging.h"
#include "encryption/handshake/ClientHandshake.h"
#include "encryption/handshake/ClientHello.h"
#include "encryption/securenetwork/ConnectionReset.h"
#include "encryption/handshake/HandshakeMessage.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecurePacket.h"

#include <boost/format.hpp>

#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace oxencrypt {

std::shared_ptr<ConnectionMultiplexer> ConnectionMultiplexer::Create(
    std::shared_ptr<ISecureNetworkTransport> lowerTransport, ISecureNetworkConnectionMapFactory& connectionMapFactory) {
  auto multiplexer = std::make_shared<ConnectionMultiplexer>(std::move(lowerTransport), connectionMapFactory.Create());
  // Registration waits until make_shared has returned, since a weak pointer to the object cannot
  // be had inside its constructor. The slot holds only that weak pointer and so does not keep the
  // multiplexer alive; lock() does so for the length of one delivery, and a packet arriving after
  // its end is dropped.
  multiplexer->m_lowerRegistration = multiplexer->m_lower->RegisterForPackets(
      [weak = std::weak_ptr<ConnectionMultiplexer>(multiplexer)](
          const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
          std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
        if (const auto self = weak.lock()) self->OnDataReceived(error, payload, packetID, senderID, acknowledgement, context);
      });
  return multiplexer;
}

ConnectionMultiplexer::ConnectionMultiplexer(std::shared_ptr<ISecureNetworkTransport> lowerTransport,
                                             std::shared_ptr<ISecureNetworkConnectionMap> connectionMap)
    : m_lower(std::move(lowerTransport)), m_connectionMap(std::move(connectionMap)) {
  // Tests the members because the parameters were moved from. This runs before Create calls the
  // transport, so a null one ends in this exception.
  if (!m_lower || !m_connectionMap)
    throw std::invalid_argument("ConnectionMultiplexer: lower transport and connection map are required");
}

ConnectionMultiplexer::~ConnectionMultiplexer() {
  m_lowerRegistration.disconnect();
  // The map is held by shared pointer and may outlive this object, so it is stopped explicitly.
  m_connectionMap->Stop();
}

boost::signals2::connection ConnectionMultiplexer::RegisterReceiver(ReceiveCallback callback) {
  return m_connectionMap->RegisterReceiver(std::move(callback));
}

SecureNetworkConnectionPtr ConnectionMultiplexer::GetConnection(std::uint32_t remoteID,
                                                                const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  return m_connectionMap->GetConnection(remoteID, secureNetwork);
}

std::vector<SecureNetworkConnectionPtr> ConnectionMultiplexer::GetAllConnections() {
  return m_connectionMap->GetAllConnections();
}

void ConnectionMultiplexer::CloseAllConnections() { m_connectionMap->CloseAllConnections(); }

void ConnectionMultiplexer::CloseConnectionsTo(std::uint32_t remoteID) { m_connectionMap->CloseConnectionsTo(remoteID); }

void ConnectionMultiplexer::OnDataReceived(const boost::system::error_code&, const PayloadPtr& payload, std::uint32_t,
                                           std::uint32_t senderID,
                                           const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                           const Context& context) {
  if (!payload) return oxhelper::LogText(L"ConnectionMultiplexer::OnDataReceived(): Got empty payload", 200);
  const auto command = GetBCommandFromPayload(payload);
  if (!command) return oxhelper::LogText(L"ConnectionMultiplexer::OnDataReceived(): Payload is not a BCommand", 200);
  // Context::Get throws std::out_of_range for a missing key, so this test has to come first.
  if (!context.Has(SecureNetworkKey()))
    return oxhelper::LogText(L"ConnectionMultiplexer::OnDataReceived(): no secure network in the packet's context", 300);
  OnBCommandReceived(*command, context.Get(SecureNetworkKey()), senderID, acknowledgement);
}

void ConnectionMultiplexer::OnBCommandReceived(const oxhelper::BCommand& command,
                                               const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                               std::uint32_t senderID,
                                               const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
  if (command.GetCommandClass() != kHandshakeCommandClass) {
    return oxhelper::LogFormatted(
        boost::wformat(L"ConnectionMultiplexer::OnBCommandReceived(): Ignoring invalid Command: %1%") %
            command.ToString(),
        200);
  }
  // Three outcomes: a connection takes the command, reset asks for the answer below, and neither
  // (a repeated hello, a ConnectionReset, an unknown type) leaves the packet unanswered.
  const Found found = FindOrCreateConnection(command, senderID);
  if (found.connection) return found.connection->ReceiveCommand(command, secureNetwork, acknowledgement);
  if (found.reset) {
    const oxhelper::BCommand reset = ConnectionReset::Builder()
                                         .SetIsCritical(true)
                                         .SetErrorCode(ConnectionReset::kConnectionNotFoundCode)
                                         .Build();
    SecureNetworkHelper::AnswerRCmdAck(acknowledgement, oxhelper::CByteArrayWrapper(reset.Serialize(), 1));
  }
}

ConnectionMultiplexer::Found ConnectionMultiplexer::FindOrCreateConnection(const oxhelper::BCommand& command,
                                                                          std::uint32_t senderID) {
  // Stays 0 for a ClientHello, so a hello the map refuses is logged below as Connection: 0.
  std::uint32_t connectionID = 0;
  SecureNetworkConnectionPtr connection;
  switch (command.GetCommandType()) {
    case HandshakeMessageType::ClientHello:
      // The random is remembered before the map is asked: a hello the map refuses gets a reset,
      // but the same hello repeated soon after is dropped without an answer.
      if (!IsNewHelloRandom(command)) {
        oxhelper::LogFormatted(boost::wformat(L"ConnectionMultiplexer::FindOrCreateConnection(): dropping a ClientHello "
                                              L"whose random was seen recently: SenderID: %1%") %
                                   senderID,
                               200);
        return {};
      }
      connection = m_connectionMap->CreateIncomingConnection(senderID);
      break;
    case HandshakeMessageType::ClientHandshake:
      connectionID = handshakewire::ReadUInt32(command, ClientHandshake::kServerConnectionID);
      // Both IDs must match: a connection ID known only under another sender finds nothing, and
      // the packet gets the reset.
      connection = m_connectionMap->FindConnection(senderID, connectionID);
      break;
    case SecurePacket::kCommandType:
      connectionID = handshakewire::ReadUInt32(command, SecurePacket::kConnectionID);
      connection = m_connectionMap->FindConnection(senderID, connectionID);
      break;
    // Not answered with a reset, since two sides that do not know each other's connection could
    // otherwise keep resetting one another.
    case ConnectionReset::kCommandType: return {};
    default:
      oxhelper::LogFormatted(
          boost::wformat(L"ConnectionMultiplexer::FindOrCreateConnection(): received unknown packetType: %1%") %
              command.ToString(),
          300);
      return {};
  }
  if (connection) return {connection, false};
  oxhelper::LogFormatted(boost::wformat(L"ConnectionMultiplexer::FindOrCreateConnection(): Sending Resetpacket for "
                                        L"unknown connection: SenderID: %1%, Connection: %2%") %
                             senderID % connectionID,
                         100);
  return {nullptr, true};
}

// Looks up and records under one lock, so of two threads handling the same random at once just one
// gets true. A repeat changes nothing and does not renew the random's age.
bool ConnectionMultiplexer::IsNewHelloRandom(const oxhelper::BCommand& hello) {
  // A digest is enough: a replay repeats the random exactly, and a peer that
  // makes two of its own randoms collide only loses its own hello.
  const auto [length, bytes] = hello.GetParam(ClientHello::kRandom);
  // The length is mixed into the top byte: a length of 32 flips the bits of 0x20 << 56. A
  // parameter without bytes is hashed as an empty view, so the null pointer is not read.
  const std::uint64_t digest =
      std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.get()), bytes ? length : 0)) ^
      (static_cast<std::uint64_t>(length) << 56);
  std::lock_guard lock(m_randomsMutex);
  if (!m_recentRandoms.insert(digest).second) return false;
  // Until the ring is full m_randomRingNext stays 0, which is then the oldest slot. The 2049th new
  // random evicts slot 0 and moves the index to 1; after slot 2047 it wraps to 0. The old digest
  // must leave the set before its slot is overwritten.
  if (m_randomRing.size() < kRecentHelloRandoms) {
    m_randomRing.push_back(digest);
  } else {
    m_recentRandoms.erase(m_randomRing[m_randomRingNext]);
    m_randomRing[m_randomRingNext] = digest;
    m_randomRingNext = (m_randomRingNext + 1) % kRecentHelloRandoms;
  }
  return true;
}

}  // namespace oxencrypt
