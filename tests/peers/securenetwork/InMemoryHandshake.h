#pragma once
// The handshake client and server of two devices talking in memory: each
// device has its platform, a secure network answering with its certificate
// and a fixed time, a strand the test drives, and the Context it passes to
// its handshake objects. InMemoryHandshake hands each message one side
// produces to the other, optionally altered on the way, and records the
// messages and what each side reported.

#include "encryption/securenetwork/Context.h"
#include "encryption/handshake/HandshakeClient.h"
#include "encryption/handshake/HandshakeServer.h"
#include "encryption/handshake/IHandshakeHandler.h"
#include "tests/peers/securenetwork/ManualStrand.h"
#include "tests/peers/securenetwork/RecordingSecureNetwork.h"
#include "tests/peers/securenetwork/TestSecureNetworkPlattform.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxencrypt {
class IRandomSource;
class ISupportedCiphers;
class ISupportedHashes;
}  // namespace oxencrypt

namespace oxtest {

class HandshakeDevice {
 public:
  // A device with the certificate, key and proof, trusting the CA, at `time`;
  // its platform announces the provider IDs (none when empty).
  HandshakeDevice(std::uint32_t ownID, std::vector<std::uint32_t> providerIDs, const oxencrypt::CertificateData& data,
                  const oxhelper::CByteArrayWrapper& proof, const oxencrypt::Certificate& ca,
                  const boost::posix_time::ptime& time);

  // A device of the test PKI: a new certificate for the ID and provider IDs
  // over machine key `keyIndex`, a proof valid until 2040, the PKI's CA,
  // and the time 2030-01-01; its platform announces the provider IDs.
  static HandshakeDevice FromTestPki(std::uint32_t ownID, std::vector<std::uint32_t> providerIDs, std::size_t keyIndex);
  // The fixed client and server of the handshake test PKI, with its CA and
  // time; their platforms announce no provider IDs.
  static HandshakeDevice HandshakePkiClient();
  static HandshakeDevice HandshakePkiServer();

  HandshakeDevice(HandshakeDevice&&) = default;
  HandshakeDevice& operator=(HandshakeDevice&&) = default;
  HandshakeDevice(const HandshakeDevice&) = delete;
  HandshakeDevice& operator=(const HandshakeDevice&) = delete;
  // Drops the answers its secure network still holds back.
  ~HandshakeDevice();

  // Handshake objects of this device on its strand (or the one given), with
  // the process-wide registries and a new random source unless given.
  struct Options {
    std::shared_ptr<oxencrypt::IStrand> strand;
    std::shared_ptr<const oxencrypt::ISupportedHashes> hashes;
    std::shared_ptr<const oxencrypt::ISupportedCiphers> ciphers;
    std::shared_ptr<oxencrypt::IRandomSource> random;
  };
  std::shared_ptr<oxencrypt::HandshakeClient> MakeClient(std::uint32_t remoteID, std::uint32_t connectionID,
                                                         const Options& options = {}) const;
  std::shared_ptr<oxencrypt::HandshakeServer> MakeServer(std::uint32_t connectionID, const Options& options = {}) const;

  std::uint32_t ownID;
  oxencrypt::CertificateData certificate;
  oxhelper::CByteArrayWrapper proof;
  std::shared_ptr<TestSecureNetworkPlattform> plattform;
  std::shared_ptr<RecordingSecureNetwork> network;
  std::shared_ptr<ManualStrand> strand;
  // Holds the secure network under SecureNetworkKey().
  oxencrypt::Context context;
};

// What a state machine reported, in order.
// Owned by a shared pointer: its handlers hold it.
class HandshakeRecorder : public std::enable_shared_from_this<HandshakeRecorder> {
 public:
  struct Outcome {
    oxencrypt::IHandshakeHandler::Result result;
    std::uint32_t peerID;
    std::optional<oxhelper::CByteArrayWrapper> bytes;
  };

  oxencrypt::IHandshakeHandler::HandlerFunction Handler();
  std::vector<Outcome> Outcomes() const;
  // The last result; empty when none came.
  std::optional<oxencrypt::IHandshakeHandler::Result> Last() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Outcome> m_outcomes;
};

// Must outlive the work it set off: a test that runs the objects on real
// strands waits until both sides have reported their end.
class InMemoryHandshake {
 public:
  // May change the message; false holds it back (it is recorded, not delivered).
  using Tamper = std::function<bool(oxhelper::BCommand&)>;

  // The objects must belong to the devices (each runs on its device's strand,
  // or on strands of its own when the test gave them other ones).
  InMemoryHandshake(HandshakeDevice& clientDevice, std::shared_ptr<oxencrypt::HandshakeClient> client,
                    HandshakeDevice& serverDevice, std::shared_ptr<oxencrypt::HandshakeServer> server);

  // Applied to every message on its way (before it is recorded).
  void SetTamperToServer(Tamper tamper) { m_toServer = std::move(tamper); }
  void SetTamperToClient(Tamper tamper) { m_toClient = std::move(tamper); }

  // The client's Connect.
  void Start();
  // Runs both devices' strands until neither has work.
  void Run();

  // Every message passed on or held back, in order.
  std::vector<oxhelper::BCommand> Wire() const;
  const HandshakeRecorder& ClientResults() const { return *m_clientResults; }
  const HandshakeRecorder& ServerResults() const { return *m_serverResults; }

 private:
  void Forward(const std::optional<oxhelper::CByteArrayWrapper>& bytes, bool toServer);

  HandshakeDevice& m_clientDevice;
  HandshakeDevice& m_serverDevice;
  std::shared_ptr<oxencrypt::HandshakeClient> m_client;
  std::shared_ptr<oxencrypt::HandshakeServer> m_server;
  std::shared_ptr<HandshakeRecorder> m_clientResults = std::make_shared<HandshakeRecorder>();
  std::shared_ptr<HandshakeRecorder> m_serverResults = std::make_shared<HandshakeRecorder>();
  Tamper m_toServer;
  Tamper m_toClient;
  mutable std::mutex m_mutex;
  std::vector<oxhelper::BCommand> m_wire;
};

}  // namespace oxtest
