#pragma once
// Connection doubles for the connection map and the layers that use it: a
// connection that records what it is asked to do and changes state only when
// the test says so (Establish with the peer IDs the handshake would allow,
// Reset), firing the state-change callback as the real one does; and a
// factory that makes them and keeps every one it made.

#include "encryption/securenetwork/ISecureNetworkConnection.h"
#include "encryption/securenetwork/ISecureNetworkConnectionMap.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace oxtest {

class RecordingSecureNetworkConnection : public oxencrypt::ISecureNetworkConnection,
                                         public std::enable_shared_from_this<RecordingSecureNetworkConnection> {
 public:
  struct ReceivedCommand {
    oxhelper::BCommand command;
    std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork;
    std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
  };
  struct SentPayload {
    std::uint32_t targetID;
    oxencrypt::PayloadPtr payload;
    oxencrypt::ISecureNetwork::CommandCompletion completion;
  };

  RecordingSecureNetworkConnection(std::uint32_t remoteID, std::uint32_t connectionID, Role role)
      : m_remoteID(remoteID), m_connectionID(connectionID), m_role(role) {}

  std::uint32_t RemoteID() const { return m_remoteID; }

  // Established with the peer IDs, then the state-change callback.
  void Establish(std::vector<std::uint32_t> peerIDs) {
    {
      std::lock_guard lock(m_mutex);
      m_peerIDs = std::move(peerIDs);
    }
    m_state = Established;
    NotifyStateChanged();
  }
  // Emits the data on the receive signal, as a decrypted packet.
  void Deliver(const oxencrypt::ReceiveCallbackData& data) { m_receiveSignal(data); }

  int Connects() const { return m_connects; }
  int Resets() const { return m_resets; }
  int Closes() const { return m_closes; }
  std::vector<ReceivedCommand> ReceivedCommands() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  std::vector<SentPayload> SentPayloads() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }

  boost::signals2::connection RegisterReceiver(ReceiveCallback callback) override {
    return m_receiveSignal.connect(std::move(callback));
  }
  State GetState() const override { return m_state; }
  Role GetRole() const override { return m_role; }
  std::uint32_t GetConnectionID() const override { return m_connectionID; }
  std::vector<std::uint32_t> GetPeerIDs() const override {
    std::lock_guard lock(m_mutex);
    return m_peerIDs;
  }
  void Connect(const std::shared_ptr<oxencrypt::ISecureNetwork>&) override {
    ++m_connects;
    m_state = Connecting;
  }
  void Reset() override {
    ++m_resets;
    CloseQuietly();
    NotifyStateChanged();
  }
  void Close() override {
    ++m_closes;
    CloseQuietly();
  }
  void SetStateChangedCallback(StateChangedCallback callback) override {
    std::lock_guard lock(m_mutex);
    m_stateChanged = std::move(callback);
  }
  void ReceiveCommand(const oxhelper::BCommand& command,
                      const std::shared_ptr<oxencrypt::ISecureNetwork>& secureNetwork,
                      const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) override {
    std::lock_guard lock(m_mutex);
    m_received.push_back({command, secureNetwork, acknowledgement});
  }
  void SendPayload(std::uint32_t targetID, const oxencrypt::PayloadPtr& payload,
                   const std::shared_ptr<oxencrypt::ISecureNetwork>&,
                   oxencrypt::ISecureNetwork::CommandCompletion completion) override {
    std::lock_guard lock(m_mutex);
    m_sent.push_back({targetID, payload, std::move(completion)});
  }

 private:
  void CloseQuietly() {
    std::lock_guard lock(m_mutex);
    m_state = Closed;
    m_peerIDs.clear();
  }
  // Called without the lock, as the real connection does.
  void NotifyStateChanged() {
    StateChangedCallback callback;
    {
      std::lock_guard lock(m_mutex);
      callback = m_stateChanged;
    }
    if (callback) callback(shared_from_this());
  }

  const std::uint32_t m_remoteID;
  const std::uint32_t m_connectionID;
  const Role m_role;
  std::atomic<State> m_state{New};
  std::atomic<int> m_connects{0};
  std::atomic<int> m_resets{0};
  std::atomic<int> m_closes{0};
  mutable std::mutex m_mutex;
  std::vector<std::uint32_t> m_peerIDs;
  StateChangedCallback m_stateChanged;
  std::vector<ReceivedCommand> m_received;
  std::vector<SentPayload> m_sent;
  boost::signals2::signal<void(const oxencrypt::ReceiveCallbackData&)> m_receiveSignal;
};

class RecordingSecureNetworkConnectionFactory : public oxencrypt::ISecureNetworkConnectionFactory {
 public:
  oxencrypt::SecureNetworkConnectionPtr Create(std::uint32_t remoteID, std::uint32_t connectionID,
                                               oxencrypt::ISecureNetworkConnection::Role role) override {
    auto connection = std::make_shared<RecordingSecureNetworkConnection>(remoteID, connectionID, role);
    std::lock_guard lock(m_mutex);
    m_made.push_back(connection);
    return connection;
  }

  // Every connection made, in order.
  std::vector<std::shared_ptr<RecordingSecureNetworkConnection>> Made() const {
    std::lock_guard lock(m_mutex);
    return m_made;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<RecordingSecureNetworkConnection>> m_made;
};

}  // namespace oxtest
