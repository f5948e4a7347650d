#pragma once
// One encrypted channel to one peer device, as the connection map, the
// multiplexer and the secure network use it. The channel runs the handshake
// before any packet is encrypted; the map indexes it by the IDs the peer may
// speak as and drops it when it closes.

#include "core/commands/BCommand.h"
#include "encryption/payload/IPayload.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/ISecureNetworkReceiver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace oxhelper {
class CRCmdAck;
}

namespace oxencrypt {

class ISecureNetworkConnection : public ISecureNetworkReceiver {
 public:
  enum State { Closed = 0, New = 1, Connecting = 2, Handshaking = 3, Established = 4 };
  // The connecting side sends ClientHello; the accepting side answers one.
  enum Role { kRoleConnecting = 0, kRoleAccepting = 1 };
  using StateChangedCallback = std::function<void(const std::shared_ptr<ISecureNetworkConnection>&)>;

  virtual State GetState() const = 0;
  virtual Role GetRole() const = 0;
  // The own connection ID, given at construction.
  virtual std::uint32_t GetConnectionID() const = 0;
  // The IDs the peer may send as, ascending: empty until established and after closing.
  virtual std::vector<std::uint32_t> GetPeerIDs() const = 0;

  // The connecting side's start of the handshake over the secure network.
  virtual void Connect(const std::shared_ptr<ISecureNetwork>& secureNetwork) = 0;
  // Close, then the state-change callback.
  virtual void Reset() = 0;
  // Closed, without the state-change callback.
  virtual void Close() = 0;
  // Called with the connection whenever it is established or reset; set once by the map.
  virtual void SetStateChangedCallback(StateChangedCallback callback) = 0;

  // A class-15 command received from the peer for this connection.
  virtual void ReceiveCommand(const oxhelper::BCommand& command, const std::shared_ptr<ISecureNetwork>& secureNetwork,
                              const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) = 0;
  // Sends the payload once the channel is established; the completion gets
  // the outcome and the peer's answer.
  virtual void SendPayload(std::uint32_t targetID, const PayloadPtr& payload,
                           const std::shared_ptr<ISecureNetwork>& secureNetwork,
                           ISecureNetwork::CommandCompletion completion) = 0;
};

using SecureNetworkConnectionPtr = std::shared_ptr<ISecureNetworkConnection>;

}  // namespace oxencrypt
