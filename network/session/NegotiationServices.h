#pragma once
// What the session's encryption negotiation asks of the rest of the process,
// each behind a narrow seam so that a test can answer for it: the partner's
// keys from the master, the status texts to the GUI side, the session keys
// accepted before, the secure connection of the second negotiation version,
// and the timers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/DeadlineTimer.h"
#include "network/master/MasterKeyResponses.h"

namespace oxhelper {
class BCommand;
class CRCmdAck;
}
namespace oxencrypt {
class ISecureNetwork;
}

namespace oxnetwork {

// The master's key answers and the GUI's status texts. The answers may come
// on any thread, also after the negotiation has gone.
class INegotiationServices {
 public:
  using PublicKeyAnswer = std::function<void(const GetPublicKeyResponse&)>;
  using SignatureKeyAnswer = std::function<void(const GetSignatureKeyResponse&)>;

  virtual ~INegotiationServices() = default;
  virtual void GetPublicKey(PublicKeyAnswer answer, std::int32_t partnerClientId) = 0;
  virtual void GetSignatureKey(SignatureKeyAnswer answer, std::int32_t partnerClientId) = 0;
  virtual void SendStatusInfoToGUI(std::int32_t osSession, const std::wstring& textId, const std::wstring& first,
                                   const std::wstring& second) = 0;
  virtual void SendStatusErrorToGUI(std::int32_t osSession, const std::wstring& textId, const std::wstring& first,
                                    const std::wstring& second) = 0;
};

// The secure connection of one negotiation, as the negotiator uses it.
class INegotiationConnection {
 public:
  // The connection's states: 0 not connected, 4 established.
  static constexpr int kStateNotConnected = 0;
  static constexpr int kStateEstablished = 4;

  virtual ~INegotiationConnection() = default;
  virtual int GetState() const = 0;
  // The client side's start of the handshake.
  virtual void Connect(const std::shared_ptr<oxencrypt::ISecureNetwork>& secureNetwork) = 0;
  // Once, when the connection is or becomes established or closed.
  virtual void CallWhenReady(std::function<void()> call) = 0;
  // A handshake message of the partner.
  virtual void ReceiveCommand(const oxhelper::BCommand& command,
                              const std::shared_ptr<oxencrypt::ISecureNetwork>& secureNetwork,
                              const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) = 0;
  virtual oxhelper::CByteArrayWrapper GetKeyMaterial() const = 0;
  virtual std::vector<std::uint32_t> GetPeerIDs() const = 0;
  virtual void Reset() = 0;
};

// Makes the connection to the partner; `server` on the responder.
using NegotiationConnectionMaker =
    std::function<std::shared_ptr<INegotiationConnection>(std::uint32_t partnerID, bool server)>;

class AcceptedSessionKeys;

struct NegotiationEnvironment {
  // The master connector and the process's hub when empty.
  std::shared_ptr<INegotiationServices> services;
  // The session keys version 1 accepted so far; the process's when empty.
  std::shared_ptr<AcceptedSessionKeys> acceptedKeys;
  // The product's secure network connection when empty.
  NegotiationConnectionMaker connections;
  // Asks for the device's machine certificate (provisioned when it is
  // missing); the callback hears, on any thread, whether the device holds one.
  // With the product's connections the process's secure network's when empty;
  // with other connections none is needed.
  std::function<void(std::function<void(bool)>)> certificate;
  // The default timers when empty.
  oxhelper::DeadlineTimerFactory timers;
};

// The environment with every empty part filled with the product's.
NegotiationEnvironment CompleteNegotiationEnvironment(NegotiationEnvironment environment);

}  // namespace oxnetwork
