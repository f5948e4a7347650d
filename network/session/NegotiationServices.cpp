/*
 * Supplies the process's own implementations behind the negotiation's interfaces.
 * CompleteNegotiationEnvironment keeps what the caller filled in and puts a default in place of
 * empty parts: key requests go to the master connector, status texts to the interprocess hub, and
 * the handshake to a secure network connection. The certificate default depends on the connection
 * default and is set only along with it.
 */
#include "network/session/NegotiationServices.h"

#include "core/commands/BCommand.h"
#include "encryption/securenetwork/SecureNetworkConnection.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/session/AcceptedSessionKeys.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkPlattform.h"
#include "network/session/SecureNetworkStack.h"
#include "network/master/CMasterConnectorAsio.h"

#include <utility>

namespace oxnetwork {
namespace {

// Holds no state of its own; it forwards to static functions and to the hub looked up at each
// call.
class MasterNegotiationServices : public INegotiationServices {
 public:
  void GetPublicKey(PublicKeyAnswer answer, std::int32_t partnerClientId) override {
    Oxbrindle_ClientFunctions::CMasterConnectorAsio::GetPublicKey(std::move(answer), partnerClientId);
  }
  void GetSignatureKey(SignatureKeyAnswer answer, std::int32_t partnerClientId) override {
    Oxbrindle_ClientFunctions::CMasterConnectorAsio::GetSignatureKey(std::move(answer), partnerClientId);
  }
  void SendStatusInfoToGUI(std::int32_t osSession, const std::wstring& textId, const std::wstring& first,
                           const std::wstring& second) override {
    // Without a hub the status text is dropped silently; the negotiation does not learn of it. The
    // local shared_ptr keeps the hub alive during the call.
    if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) {
      hub->SendStatusInfoToGUI(osSession, textId, first, second);
    }
  }
  void SendStatusErrorToGUI(std::int32_t osSession, const std::wstring& textId, const std::wstring& first,
                            const std::wstring& second) override {
    if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) {
      hub->SendStatusErrorToGUI(osSession, textId, first, second);
    }
  }
};

// The secure network's own connection for a session negotiation.
class NegotiationSecureConnection : public INegotiationConnection {
 public:
  explicit NegotiationSecureConnection(std::shared_ptr<oxencrypt::SecureNetworkConnection> connection)
      : m_connection(std::move(connection)) {}
  // Closes explicitly, since the connection is shared and letting go of this reference alone need
  // not end it.
  ~NegotiationSecureConnection() override { m_connection->Close(); }

  // The cast relies on the connection's enum using the numbers of INegotiationConnection, 0 for
  // not connected and 4 for established; a renumbering there would compile and mislead the
  // negotiator.
  int GetState() const override { return static_cast<int>(m_connection->GetState()); }
  void Connect(const std::shared_ptr<oxencrypt::ISecureNetwork>& secureNetwork) override {
    m_connection->Connect(secureNetwork);
  }
  void CallWhenReady(std::function<void()> call) override { m_connection->CallWhenReady(std::move(call)); }
  void ReceiveCommand(const oxhelper::BCommand& command, const std::shared_ptr<oxencrypt::ISecureNetwork>& secureNetwork,
                      const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) override {
    m_connection->ProcessHandshakeCommand(command, secureNetwork, acknowledgement);
  }
  oxhelper::CByteArrayWrapper GetKeyMaterial() const override { return m_connection->GetKeyMaterial(); }
  std::vector<std::uint32_t> GetPeerIDs() const override { return m_connection->GetPeerIDs(); }
  void Reset() override { m_connection->Reset(); }

 private:
  const std::shared_ptr<oxencrypt::SecureNetworkConnection> m_connection;
};

}  // namespace

// Takes the environment by value, so the caller's copy stays as it was. The timers member is
// passed on as given, empty or not.
NegotiationEnvironment CompleteNegotiationEnvironment(NegotiationEnvironment environment) {
  if (!environment.services) environment.services = std::make_shared<MasterNegotiationServices>();
  if (!environment.acceptedKeys) environment.acceptedKeys = AcceptedSessionKeys::Process();
  // Tested before the certificate, and the certificate only inside: a caller that brings its own
  // connections but no certificate function gets an empty one back, so it must be checked before
  // it is called.
  if (!environment.connections) {
    environment.connections = [](std::uint32_t partnerID, bool server) -> std::shared_ptr<INegotiationConnection> {
      return std::make_shared<NegotiationSecureConnection>(
          oxencrypt::SecureNetworkConnection::Create(partnerID, 1, server, nullptr));
    };
    // The product's connection shakes hands with the process's machine certificate.
    if (!environment.certificate) {
      // The process's secure network is looked up when the certificate is asked for, not when the
      // environment is completed.
      environment.certificate = [](std::function<void(bool)> held) {
        // With a valid certificate at hand the callback runs before this function returns, on the
        // caller's thread, so the caller must be ready for the answer by then. Otherwise it hears
        // from the request, with false when the data that came holds no valid certificate.
        if (InitializeSecureNetwork().plattform->GetCertificateData().certificate.IsValid()) return held(true);
        std::make_shared<SecureNetwork>()->RequestCertificateData(
            [held = std::move(held)](const oxencrypt::CertificateData& data, const oxhelper::CByteArrayWrapper&) {
              held(data.certificate.IsValid());
            });
      };
    }
  }
  return environment;
}

}  // namespace oxnetwork
