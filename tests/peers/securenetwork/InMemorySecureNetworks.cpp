/*
 * Carries packets between test devices in one process and builds the devices, and a certificate
 * service, on top of that. A send enters an Endpoint, is recorded by the router and queued on the
 * shared strand; when the test runs the strand, the packet reaches an interceptor or the target's
 * Endpoint, which signals its receivers. Answers travel back through the acknowledgement and are
 * queued on the same strand, so a full exchange takes several strand steps. Nothing moves until
 * the strand is run, and the router must be owned by a shared_ptr because endpoints and pending
 * answers refer to it weakly.
 */
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"

#include "core/commands/CRCmdAck.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/securenetwork/ConnectionMultiplexer.h"
#include "encryption/securenetwork/LoopbackTransport.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkConnectionFactory.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "tests/peers/certs/HandshakeTestPki.h"
#include "tests/peers/certs/TestPki.h"

#include <exception>

namespace oxtest {

void InMemoryRouter::Endpoint::SetSecureNetwork(std::weak_ptr<oxencrypt::ISecureNetwork> network) {
  std::lock_guard lock(m_mutex);
  m_network = std::move(network);
}

void InMemoryRouter::Endpoint::SendPacket(std::uint32_t targetID, std::uint32_t senderID,
                                          const oxencrypt::PayloadPtr& payload, SendCallback sendCallback,
                                          const oxencrypt::Context& context) {
  // Once the router is gone the packet is dropped and the callback is released without being
  // called.
  if (const auto router = m_router.lock()) router->Send(targetID, senderID, payload, std::move(sendCallback), context);
}

void InMemoryRouter::Endpoint::Deliver(const oxencrypt::PayloadPtr& payload, std::uint32_t senderID,
                                       const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
  // The strong reference keeps the network alive while the receivers run. The lock ends before the
  // signal, so a receiver may call back into this endpoint without locking the mutex twice. A
  // packet that arrives before SetSecureNetwork, or after the network is gone, is dropped here.
  std::shared_ptr<oxencrypt::ISecureNetwork> network;
  {
    std::lock_guard lock(m_mutex);
    network = m_network.lock();
  }
  if (!network) return;
  m_signal(boost::system::error_code(), payload, 0, senderID, acknowledgement,
           oxencrypt::MakeSecureNetworkContext(network));
}

std::shared_ptr<InMemoryRouter::Endpoint> InMemoryRouter::Attach(std::uint32_t deviceID) {
  auto endpoint = std::make_shared<Endpoint>(weak_from_this());
  std::lock_guard lock(m_mutex);
  // The map refers to the endpoint weakly, so the caller has to keep the returned pointer or the
  // ID stops receiving. Attaching the same ID again redirects later packets to the new endpoint,
  // while the old one can still send.
  m_endpoints[deviceID] = endpoint;
  return endpoint;
}

void InMemoryRouter::SetAnswerTamper(AnswerTamper tamper) {
  std::lock_guard lock(m_mutex);
  m_tamper = std::move(tamper);
}

void InMemoryRouter::SetInterceptor(std::uint32_t deviceID, Interceptor interceptor) {
  std::lock_guard lock(m_mutex);
  m_interceptors[deviceID] = std::move(interceptor);
}

std::vector<InMemoryRouter::Packet> InMemoryRouter::Sent() const {
  std::lock_guard lock(m_mutex);
  return m_sent;
}

void InMemoryRouter::ClearSent() {
  // Swapped out under the lock and destroyed after it, so releasing the payloads does not happen
  // while the router is locked.
  std::vector<Packet> sent;
  {
    std::lock_guard lock(m_mutex);
    sent.swap(m_sent);
  }
}

std::vector<InMemoryRouter::Packet> InMemoryRouter::SentBetween(std::uint32_t senderID, std::uint32_t targetID) const {
  std::vector<Packet> between;
  // Filters the copy that Sent() returns. Taking m_mutex here as well would lock it twice, as
  // Sent() locks it itself.
  for (const auto& packet : Sent())
    if (packet.senderID == senderID && packet.targetID == targetID) between.push_back(packet);
  return between;
}

void InMemoryRouter::Send(std::uint32_t targetID, std::uint32_t senderID, const oxencrypt::PayloadPtr& payload,
                          oxencrypt::ISecureNetworkTransport::SendCallback sendCallback,
                          const oxencrypt::Context& context) {
  const Packet packet{targetID, senderID, payload};
  std::shared_ptr<Endpoint> target;
  Interceptor interceptor;
  {
    // Receiver and interceptor are settled at send time, not when the strand runs: a device
    // attached after this point does not get the packet, and replacing an interceptor does not
    // affect packets already queued. The strong target pointer keeps the endpoint alive until its
    // handler has run.
    std::lock_guard lock(m_mutex);
    m_sent.push_back(packet);
    const auto found = m_endpoints.find(targetID);
    if (found != m_endpoints.end()) target = found->second.lock();
    const auto intercepting = m_interceptors.find(targetID);
    if (intercepting != m_interceptors.end()) interceptor = intercepting->second;
  }
  oxencrypt::ISecureNetworkTransport::SendCallback answer;
  if (sendCallback) {
    // The router is captured weakly because an acknowledgement can outlive it; the answer then
    // still reaches the sender, only without tampering. The strand is captured strongly since the
    // answer needs it in either case.
    answer = [weak = weak_from_this(), strand = m_strand, packet, sendCallback = std::move(sendCallback)](
                 const boost::system::error_code& error, const oxencrypt::PayloadPtr& reply,
                 const oxencrypt::Context& replyContext) {
      // The tamper is read when the answer is given, so one set after the send still applies. It
      // is copied out to run without the lock and may therefore call the router itself.
      AnswerTamper tamper;
      if (const auto router = weak.lock()) {
        std::lock_guard lock(router->m_mutex);
        tamper = router->m_tamper;
      }
      // Posting keeps the sender's callback from running inside the receiver's code. The init
      // captures make non-const copies of error and reply; a plain capture of these const
      // references would stay const and could not be passed to the tamper.
      strand->Post([tamper, packet, sendCallback, error = boost::system::error_code(error),
                    reply = oxencrypt::PayloadPtr(reply), replyContext]() mutable {
        if (tamper) tamper(packet, error, reply);
        sendCallback(error, reply, replyContext);
      });
    };
  }
  auto acknowledgement = oxencrypt::SecureNetworkHelper::CreateTransportRCmdAck(std::move(answer), context);
  if (!target && !interceptor) return;  // the acknowledgement goes unanswered
  m_strand->Post([target, interceptor, packet, acknowledgement = std::move(acknowledgement)]() mutable {
    // The interceptor goes first, and only a false result passes the packet on. If it declines and
    // no endpoint was found, the packet ends here unanswered.
    if (!(interceptor && interceptor(packet, acknowledgement)) && target)
      target->Deliver(packet.payload, packet.senderID, acknowledgement);
    // Drops the strand's own reference as soon as delivery is over. A receiver that kept a copy
    // can still answer later; otherwise this is where the packet counts as unanswered.
    acknowledgement.reset();
  });
}

TestSecureNetwork::TestSecureNetwork(std::shared_ptr<oxencrypt::SecureNetworkImplementation> implementation,
                                     std::shared_ptr<TestSecureNetworkPlattform> plattform,
                                     std::shared_ptr<oxencrypt::ISecureNetworkTransport> transport,
                                     std::shared_ptr<oxencrypt::SecureNetworkRetryLogic> retryLogic)
    : SecureNetwork(std::move(implementation)),
      m_plattform(std::move(plattform)),
      m_transport(std::move(transport)),
      m_retryLogic(std::move(retryLogic)) {}

void TestSecureNetwork::SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command,
                                    CommandCompletion completion) {
  // The qualified call reaches the base version; an unqualified one would recurse into this
  // override.
  if (!m_retryLogic) return SecureNetwork::SendCommand(targetID, command, std::move(completion));
  // This network owns the retry logic, so a strong pointer in the stored send function could make
  // a cycle that keeps both alive. An attempt made after the network is gone sends nothing.
  std::weak_ptr<SecureNetwork> weak = std::static_pointer_cast<SecureNetwork>(shared_from_this());
  const auto implementation = GetImplementation();
  m_retryLogic->Send(
      targetID, command,
      [weak, implementation](std::uint32_t target, const oxhelper::BCommand& sent,
                             oxhelper::RetryHandle::AckHandlerFunction result) {
        if (const auto self = weak.lock()) implementation->SendCommand(self, target, sent, std::move(result));
      },
      std::move(completion));
}

std::uint32_t TestSecureNetwork::GetOwnID() const { return m_plattform->GetOwnID(); }

void TestSecureNetwork::GetCurrentTime(TimeCallback callback) {
  // Answers before returning, like the two requests below, so callers must be ready for the
  // callback to run inside their call.
  if (callback) callback(m_clock ? m_clock() : HandshakeTestPki::Time());
}

std::shared_ptr<oxencrypt::ISecureNetworkTransport> TestSecureNetwork::GetTransport() const { return m_transport; }

std::shared_ptr<oxencrypt::ISecureNetworkPlattform> TestSecureNetwork::GetPlattform() const { return m_plattform; }

void TestSecureNetwork::RequestCertificateData(CertificateDataCallback callback) {
  if (callback) callback(m_plattform->GetCertificateData(), m_plattform->GetValidityProof());
}

void TestSecureNetwork::RequestNewCertificate(NewCertificateCallback callback) {
  // Refuses at once; no request goes to the certificate service.
  if (callback) callback(false);
}

void TestSecureNetwork::StopRetryLogic() {
  if (m_retryLogic) m_retryLogic->Stop();
}

SecureNetworkTestDevice::SecureNetworkTestDevice(const std::shared_ptr<InMemoryRouter>& router, std::uint32_t ownIDIn,
                                                 std::size_t keyIndex,
                                                 std::shared_ptr<oxencrypt::SecureNetworkRetryLogic> retryLogic)
    : ownID(ownIDIn), plattform(std::make_shared<TestSecureNetworkPlattform>(ownIDIn, std::vector<std::uint32_t>())) {
  const TestPki& pki = TestPki::Get();
  const oxencrypt::CertificateData data = pki.MachineCertificate(ownID, {}, keyIndex);
  plattform->SetRootCertificate(pki.Root());
  plattform->SetCACertificate(pki.CA());
  plattform->SetCertificateData(data);
  plattform->SetValidityProof(pki.ValidityResult(data.certificate, "20400101T000000"));

  const std::shared_ptr<ManualStrand> strand = router->Strand();
  oxencrypt::SecureNetworkConnection::Options options;
  // Hands every connection the router's strand, and the poster below uses it too, so one RunAll on
  // it drives packets, connections and completions together in a repeatable order.
  options.strands = [strand]() -> std::shared_ptr<oxencrypt::IStrand> { return strand; };
  options.poster = [strand](std::function<void()> completion) { strand->Post(std::move(completion)); };
  oxencrypt::SecureNetworkConnectionMapFactory mapFactory(options);

  // Built from the bottom up, as each layer takes the one before it: endpoint, loopback,
  // multiplexer, implementation, facade. The endpoint learns its network last because the network
  // exists only then.
  routerTransport = router->Attach(ownID);
  loopback = oxencrypt::LoopbackTransport::Create(plattform, routerTransport, strand);
  multiplexer = oxencrypt::ConnectionMultiplexer::Create(loopback, mapFactory);
  implementation = std::make_shared<oxencrypt::SecureNetworkImplementation>(multiplexer);
  network = std::make_shared<TestSecureNetwork>(implementation, plattform, loopback, std::move(retryLogic));
  routerTransport->SetSecureNetwork(network);
}

SecureNetworkTestDevice::~SecureNetworkTestDevice() {
  // A destructor is noexcept, so an exception leaving Shutdown would end the whole test program.
  try {
    network->Shutdown();
  } catch (const std::exception&) {
  }
}

// Plays the service through two entrances: the interceptor answers plain signing and revocation
// requests before the device sees them, and the registered receiver answers queries that came
// through the device's secure network. Key index 1 differs from the default 0 of other test
// devices. The interceptor holds a plain pointer to this object, which therefore has to outlive
// the running of packets for its ID.
CertificateServiceDouble::CertificateServiceDouble(const std::shared_ptr<InMemoryRouter>& router)
    : device(router, kServiceID, 1) {
  router->SetInterceptor(kServiceID, [this](const InMemoryRouter::Packet& packet,
                                            const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
    return Intercept(packet, acknowledgement);
  });
  // The registration is the last member and so is destroyed first, ending the queries before the
  // map and mutex they use go away.
  m_queryRegistration = device.network->RegisterCommandClassReceiver(
      15, [this](const oxencrypt::SecureNetworkData& data) { OnCertificateQuery(data); });
}

void CertificateServiceDouble::RegisterCertificate(std::uint32_t deviceID, const oxencrypt::Certificate& certificate) {
  std::lock_guard lock(m_mutex);
  m_certificates[deviceID] = certificate;
}

int CertificateServiceDouble::Requests(std::uint8_t type) const {
  std::lock_guard lock(m_mutex);
  // Looks up without inserting, so a type not yet received counts as 0.
  const auto found = m_requests.find(type);
  return found == m_requests.end() ? 0 : found->second;
}

bool CertificateServiceDouble::Intercept(const InMemoryRouter::Packet& packet,
                                         const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
  const auto request = oxencrypt::GetBCommandFromPayload(packet.payload);
  // Anything that is not a plain class 15 command of type 13 or 15 is left to the device,
  // including payloads that yield no command. Such packets are not counted.
  if (!request || request->GetCommandClass() != 15) return false;
  const std::uint8_t type = request->GetCommandType();
  if (type != 13 && type != 15) return false;
  std::int32_t signStatus = 0;
  std::int32_t revocationStatus = 0;
  {
    std::lock_guard lock(m_mutex);
    ++m_requests[type];
    signStatus = m_signStatus;
    revocationStatus = m_revocationStatus;
  }
  const TestPki& pki = TestPki::Get();
  const oxencrypt::Certificate certificate(request->GetParamByteArrayWrapper(1));
  // The answer type is the request type plus one: 13 gives 14, and 15 gives 16.
  oxhelper::BCommand answer(type == 13 ? 14 : 16, 15, nullptr);
  if (type == 13) {
    answer.AddParamInt(1, signStatus);
    if (signStatus == 1) {
      try {
        // The validator is built from the IDs read out of the submitted certificate, so no list of
        // expected devices is needed. If reading or signing throws, parameter 2 is left out and
        // status 2 is set.
        const oxencrypt::CertificateMachine machine(certificate);
        answer.AddParam(2, pki.Authority()
                               .SignCertificate(certificate, std::make_shared<oxencrypt::CertificateValidatorMachine>(
                                                                 machine.GetWendrakeID().first,
                                                                 machine.GetProviderIDs().first))
                               .Serialize());
      } catch (const std::exception&) {
        answer.AddParamInt(1, 2);
      }
    }
  } else {
    answer.AddParamInt(1, revocationStatus);
    // The proof and the CA certificate go out only with status 3 and a valid certificate;
    // otherwise the answer holds the status alone.
    if (revocationStatus == 3 && certificate.IsValid()) {
      answer.AddParam(2, pki.ValidityResult(certificate, "20400101T000000"));
      answer.AddParam(3, pki.CA().Serialize());
    }
  }
  oxencrypt::SecureNetworkHelper::AnswerRCmdAck(acknowledgement, oxhelper::CByteArrayWrapper(answer.Serialize(), 1));
  // True even for a refusing status, since the request has been answered and must not reach the
  // device too.
  return true;
}

void CertificateServiceDouble::OnCertificateQuery(const oxencrypt::SecureNetworkData& data) {
  if (data.command.GetCommandType() != 19) return;
  const auto [length, deviceID] = data.command.GetParamInt(1);
  std::optional<oxencrypt::Certificate> certificate;
  {
    std::lock_guard lock(m_mutex);
    ++m_requests[19];
    const auto found = m_certificates.find(static_cast<std::uint32_t>(deviceID));
    // An ID parameter that is not 4 bytes long counts as not found, though the request is still
    // counted. With only device 7 registered, a query for 7 gets status 1 and the certificate, and
    // a query for 8 gets status 4 alone.
    if (length == 4 && found != m_certificates.end()) certificate = found->second;
  }
  oxhelper::BCommand answer(20, 15, nullptr);
  answer.AddParamInt(1, certificate ? 1 : 4);
  if (certificate) answer.AddParam(2, certificate->Serialize());
  oxencrypt::SecureNetworkHelper::AnswerRCmdAck(data.acknowledgement, oxhelper::CByteArrayWrapper(answer.Serialize(), 1));
}

}  // namespace oxtest
