#pragma once
// The network side's end of the secure network relayed over the command
// channel (ipc/SecureNetwork.h has the client's end and the commands): it
// sends a client's commands over the secure network from the client's device
// ID (75, answered with 76), registers receivers of a command class for a
// client (78, removed by 79 or when the client's connector is lost) and
// forwards what they receive for the client's device ID (80), whose results
// (81) complete the received command's acknowledgement.
//
// Registrations are kept by UUID (a second one under a UUID replaces the
// first) with the registering process's id; acknowledgements waiting for a
// client's result by id (counting from 1), at most kMaxPendingAcks: past it a
// received command is answered "not handled" at once (counted in one log
// line). A lost process's registrations end and its waiting
// acknowledgements are released (not handled).
//
// Threads: each map has its own mutex; sends, receivers' ends and
// acknowledgement results run after it is released. Completions of the
// secure network reach the adapter weakly.

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "ipc/HubCollaborators.h"

namespace oxencrypt {
class ISecureNetwork;
struct SecureNetworkData;
}  // namespace oxencrypt
namespace oxhelper {
class CRCmdAck;
}

namespace oxnetwork {

class SecureNetworkIPCAdapter : public ISecureNetworkIPCAdapter,
                                public std::enable_shared_from_this<SecureNetworkIPCAdapter> {
 public:
  // Sends to the processes of the mask in the session, queued for a process
  // that is not connected.
  using ProcessSend = std::function<void(const CommandPtr& command, std::uint32_t processMask, std::int32_t sessionId)>;
  // A secure network that sends from the device ID.
  using SenderFactory = std::function<std::shared_ptr<oxencrypt::ISecureNetwork>(std::uint32_t deviceId)>;

  struct Collaborators {
    ProcessSend send;
    // Where receivers register; its own ID stands in for a connector without one.
    std::shared_ptr<oxencrypt::ISecureNetwork> secureNetwork;
    SenderFactory makeSender;
  };

  static constexpr std::uint8_t kSendType = 75;
  static constexpr std::uint8_t kResultType = 76;
  static constexpr std::uint8_t kRegisterType = 78;
  static constexpr std::uint8_t kUnregisterType = 79;
  static constexpr std::uint8_t kDataType = 80;
  static constexpr std::uint8_t kDataResultType = 81;
  static constexpr std::size_t kMaxPendingAcks = 4096;

  // The program's adapter: sends through the hub, the network side's secure
  // network and its senders.
  static std::shared_ptr<SecureNetworkIPCAdapter> Create(const std::weak_ptr<CInterProcessNetwork>& hub);

  explicit SecureNetworkIPCAdapter(Collaborators collaborators);
  SecureNetworkIPCAdapter(const SecureNetworkIPCAdapter&) = delete;
  SecureNetworkIPCAdapter& operator=(const SecureNetworkIPCAdapter&) = delete;
  // Ends every registration; waiting acknowledgements are released.
  ~SecureNetworkIPCAdapter() override;

  void HandleCommand(const CommandPtr& command, const ConnectorPtr& connector) override;
  void ProcessLost(const ConnectorPtr& connector) override;

  std::size_t RegistrationCount() const;
  std::size_t PendingAckCount() const;

 private:
  struct Registration {
    boost::signals2::connection connection;
    std::int32_t processId = 0;
  };
  struct PendingAck {
    std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
    std::int32_t processId = 0;
  };
  // Who registered: where its data go.
  struct Registrant {
    boost::uuids::uuid registration{};
    std::uint32_t processType = 0;
    std::int32_t sessionId = 0;
    std::uint32_t deviceId = 0;
    std::int32_t processId = 0;
  };

  void SendSharedBCmd(const oxhelper::BCommand& command, const ConnectorPtr& connector);
  void SendSharedBCmdResult(std::uint32_t ackId, std::int32_t sessionId, std::uint32_t processType,
                            const boost::system::error_code& error, const oxhelper::BCommand& answer);
  void RegisterSharedBCmdCallback(const oxhelper::BCommand& command, const ConnectorPtr& connector);
  void UnregisterSharedBCmdCallback(const oxhelper::BCommand& command);
  void SendSharedBCmdCallbackInternal(const oxencrypt::SecureNetworkData& data, const Registrant& registrant);
  void SendSharedBCmdAck(const oxhelper::BCommand& command);
  std::uint32_t DeviceIdOf(const ConnectorPtr& connector) const;

  const Collaborators m_collaborators;

  mutable std::mutex m_ackMutex;
  std::map<std::uint32_t, PendingAck> m_pendingAcks;
  std::uint32_t m_ackCounter = 0;
  std::uint64_t m_acksRefused = 0;

  mutable std::mutex m_registrationMutex;
  std::map<boost::uuids::uuid, Registration> m_registrations;
};

}  // namespace oxnetwork
