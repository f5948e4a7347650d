/*
 * Builds the two ends of a handshake and passes their messages to each other without a network. A
 * HandshakeDevice supplies the platform, strand and context from which MakeClient and MakeServer
 * create the state machines. InMemoryHandshake::Start then makes the client connect, and Forward
 * carries each side's output to the other, whose handler calls Forward again in the opposite
 * direction. Work queued on the devices' manual strands advances only when Run drains them.
 * Results and passed messages are kept under mutexes, so they can be read while handlers run on
 * other threads.
 */
#include "tests/peers/securenetwork/InMemoryHandshake.h"

#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/HandshakeSupportedHashes.h"
#include "encryption/crypto/RandomSource.h"
#include "tests/peers/certs/HandshakeTestPki.h"
#include "tests/peers/certs/TestPki.h"

namespace oxtest {

// The initialisers depend on the declaration order of the members: network needs plattform, and
// context needs network. The certificate and proof go to both the platform and the secure network,
// so the two give the same identity.
HandshakeDevice::HandshakeDevice(std::uint32_t ownIDIn, std::vector<std::uint32_t> providerIDs,
                                 const oxencrypt::CertificateData& data, const oxhelper::CByteArrayWrapper& proofIn,
                                 const oxencrypt::Certificate& ca, const boost::posix_time::ptime& time)
    : ownID(ownIDIn),
      certificate(data),
      proof(proofIn),
      plattform(std::make_shared<TestSecureNetworkPlattform>(ownIDIn, std::move(providerIDs))),
      network(std::make_shared<RecordingSecureNetwork>(plattform)),
      strand(ManualStrand::Create()),
      context(oxencrypt::MakeSecureNetworkContext(network)) {
  plattform->SetCACertificate(ca);
  plattform->SetCertificateData(data);
  plattform->SetValidityProof(proof);
  network->SetCertificateAnswer(data, proof);
  network->SetTime(time);
}

HandshakeDevice::~HandshakeDevice() {
  // The defaulted move leaves the source device with a null network, so its destructor must skip
  // this call.
  if (network) network->DropHeldAnswers();
}

HandshakeDevice HandshakeDevice::FromTestPki(std::uint32_t ownID, std::vector<std::uint32_t> providerIDs,
                                             std::size_t keyIndex) {
  const TestPki& pki = TestPki::Get();
  const oxencrypt::CertificateData data = pki.MachineCertificate(ownID, providerIDs, keyIndex);
  // The proof is made for the certificate just created, so the two must be replaced together. The
  // provider IDs are used twice, in the certificate and in the platform's announcement, and are
  // therefore not moved.
  return HandshakeDevice(ownID, providerIDs, data, pki.ValidityResult(data.certificate, "20400101T000000"), pki.CA(),
                         HandshakeTestPki::Time());
}

HandshakeDevice HandshakeDevice::HandshakePkiClient() {
  const HandshakeTestPki& pki = HandshakeTestPki::Get();
  const auto& party = pki.Client();
  return HandshakeDevice(party.wendrakeId, {}, party.data, party.proof, pki.CA(), HandshakeTestPki::Time());
}

HandshakeDevice HandshakeDevice::HandshakePkiServer() {
  const HandshakeTestPki& pki = HandshakeTestPki::Get();
  const auto& party = pki.Server();
  return HandshakeDevice(party.wendrakeId, {}, party.data, party.proof, pki.CA(), HandshakeTestPki::Time());
}

namespace {

struct HandshakeDeviceServices {
  std::shared_ptr<oxencrypt::IStrand> strand;
  std::shared_ptr<const oxencrypt::ISupportedHashes> hashes;
  std::shared_ptr<const oxencrypt::ISupportedCiphers> ciphers;
  std::shared_ptr<oxencrypt::IRandomSource> random;
};

// Each service falls back on its own, so a test can replace just one. Without options.random, each
// call creates a separate random source. A strand given in options is not drained by
// InMemoryHandshake::Run, which knows only the devices' own strands.
HandshakeDeviceServices ServicesOf(const HandshakeDevice& device, const HandshakeDevice::Options& options) {
  return {options.strand ? options.strand : device.strand,
          options.hashes ? options.hashes : oxencrypt::GetSupportedHashes(),
          options.ciphers ? options.ciphers : oxencrypt::GetSupportedCiphers(),
          options.random ? options.random : oxencrypt::CreateRandomSource()};
}

}  // namespace

std::shared_ptr<oxencrypt::HandshakeClient> HandshakeDevice::MakeClient(std::uint32_t remoteID,
                                                                        std::uint32_t connectionID,
                                                                        const Options& options) const {
  const auto services = ServicesOf(*this, options);
  return std::make_shared<oxencrypt::HandshakeClient>(oxencrypt::HandshakeIdentifiers{ownID, remoteID, connectionID},
                                                      services.strand, plattform, services.hashes, services.ciphers,
                                                      services.random);
}

std::shared_ptr<oxencrypt::HandshakeServer> HandshakeDevice::MakeServer(std::uint32_t connectionID,
                                                                        const Options& options) const {
  const auto services = ServicesOf(*this, options);
  // The accepting side does not know its peer yet: the remote ID is 0 until the ClientHello.
  return std::make_shared<oxencrypt::HandshakeServer>(oxencrypt::HandshakeIdentifiers{ownID, 0, connectionID},
                                                      services.strand, plattform, services.hashes, services.ciphers,
                                                      services.random);
}

oxencrypt::IHandshakeHandler::HandlerFunction HandshakeRecorder::Handler() {
  // Holding self keeps the recorder alive as long as a state machine keeps the handler.
  // shared_from_this throws if no shared pointer owns the recorder.
  return [self = shared_from_this()](oxencrypt::IHandshakeHandler::Result result, const oxencrypt::Context&,
                                     std::uint32_t peerID, const std::optional<oxhelper::CByteArrayWrapper>& bytes) {
    std::lock_guard lock(self->m_mutex);
    self->m_outcomes.push_back({result, peerID, bytes});
  };
}

std::vector<HandshakeRecorder::Outcome> HandshakeRecorder::Outcomes() const {
  std::lock_guard lock(m_mutex);
  return m_outcomes;
}

std::optional<oxencrypt::IHandshakeHandler::Result> HandshakeRecorder::Last() const {
  std::lock_guard lock(m_mutex);
  if (m_outcomes.empty()) return std::nullopt;
  return m_outcomes.back().result;
}

// The devices are held by reference and must outlive this object, as their contexts and strands
// are used throughout the exchange.
InMemoryHandshake::InMemoryHandshake(HandshakeDevice& clientDevice, std::shared_ptr<oxencrypt::HandshakeClient> client,
                                     HandshakeDevice& serverDevice, std::shared_ptr<oxencrypt::HandshakeServer> server)
    : m_clientDevice(clientDevice),
      m_serverDevice(serverDevice),
      m_client(std::move(client)),
      m_server(std::move(server)) {}

void InMemoryHandshake::Start() {
  auto record = m_clientResults->Handler();
  m_client->Connect(
      [this, record](oxencrypt::IHandshakeHandler::Result result, const oxencrypt::Context& context,
                     std::uint32_t peerID, const std::optional<oxhelper::CByteArrayWrapper>& bytes) {
        // Recorded before forwarding, so the client's outcome is stored before the server sees the
        // message it came with.
        record(result, context, peerID, bytes);
        Forward(bytes, true);
      },
      m_clientDevice.context);
}

void InMemoryHandshake::Forward(const std::optional<oxhelper::CByteArrayWrapper>& bytes, bool toServer) {
  // A report without bytes has nothing to pass on, which is how the chain of Forward calls ends.
  if (!bytes) return;
  oxhelper::BCommand command;
  // Bytes that do not parse as a complete command are dropped here and do not appear in Wire().
  if (!command.DeserializeComplete(*bytes)) return;
  const Tamper& tamper = toServer ? m_toServer : m_toClient;
  // An unset tamper delivers the message. One that returns false still adds an entry to Wire(),
  // but the other side never gets it.
  const bool deliver = !tamper || tamper(command);
  {
    // The lock covers only the push. Held across HandleCommand, it would deadlock if a handler
    // called Forward on the same thread.
    std::lock_guard lock(m_mutex);
    m_wire.push_back(command);
  }
  if (!deliver) return;
  const auto recorder = toServer ? m_serverResults : m_clientResults;
  auto record = recorder->Handler();
  // Records for the receiving side and sends its answer back. A client message comes in with
  // toServer true, so the server's answer goes out with false and reaches the client. The recorder
  // is held by shared pointer, but this object only by a raw one.
  auto handler = [this, record, toServer](oxencrypt::IHandshakeHandler::Result result,
                                          const oxencrypt::Context& context, std::uint32_t peerID,
                                          const std::optional<oxhelper::CByteArrayWrapper>& answer) {
    record(result, context, peerID, answer);
    Forward(answer, !toServer);
  };
  if (toServer)
    m_server->HandleCommand(command, handler, m_serverDevice.context);
  else
    m_client->HandleCommand(command, handler, m_clientDevice.context);
}

void InMemoryHandshake::Run() {
  // The sum runs both strands in each round, where || could skip the second. If the client ran one
  // item and the server none, the total is 1 and another round follows, since that item may have
  // queued work on the other strand.
  while (m_clientDevice.strand->RunAll() + m_serverDevice.strand->RunAll() > 0) {
  }
}

std::vector<oxhelper::BCommand> InMemoryHandshake::Wire() const {
  std::lock_guard lock(m_mutex);
  return m_wire;
}

}  // namespace oxtest
