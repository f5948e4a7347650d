// Arbitrary answers of the certificate service: the first byte picks the
// request (0 signing, answered with type 14; 1 revocation check, type 16;
// 2 certificate of another device, type 20), the rest is the answer's bytes
// as the acknowledgement carries them. Every answer must end in a completion
// (true or false, a certificate or the empty one), never a throw, a crash, a
// hang or an unbounded allocation (the router's record of sent packets is
// cleared after each run).
#include "FuzzSupport.h"
#include "encryption/securenetwork/LoopbackTransport.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkRequest.h"
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::secure_network_certificate_service_fuzz {

namespace {

// Answers the certificate query itself with the bytes under test.
class AnsweringSecureNetwork : public oxtest::TestSecureNetwork {
 public:
  explicit AnsweringSecureNetwork(const oxtest::SecureNetworkTestDevice& device)
      : TestSecureNetwork(device.implementation, device.plattform, device.loopback) {}
  void SendCommand(std::uint32_t, const oxhelper::BCommand&, CommandCompletion completion) override {
    completion({}, oxhelper::BCommand::FromByteArray(answer));
  }
  oxhelper::ByteArrayTuple answer;
};

struct CertificateServiceWorld {
  CertificateServiceWorld()
      : query(std::make_shared<AnsweringSecureNetwork>(device)) {
    router->SetInterceptor(14, [this](const oxtest::InMemoryRouter::Packet&,
                                      const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
      oxencrypt::SecureNetworkHelper::AnswerRCmdAck(acknowledgement, answer);
      return true;
    });
  }

  std::shared_ptr<oxtest::ManualStrand> strand = oxtest::ManualStrand::Create();
  std::shared_ptr<oxtest::InMemoryRouter> router = std::make_shared<oxtest::InMemoryRouter>(strand);
  oxtest::SecureNetworkTestDevice device{router, 1000, 0};
  oxencrypt::CertificateData original = device.plattform->GetCertificateData();
  oxhelper::CByteArrayWrapper answer;
  std::shared_ptr<AnsweringSecureNetwork> query;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  // Kept for the whole run: its objects hold each other until shutdown.
  static CertificateServiceWorld* const world = new CertificateServiceWorld();
  (void)quiet;
  if (size < 1) return 0;
  world->answer = oxhelper::CByteArrayWrapper(data + 1, size - 1);
  world->device.plattform->SetCertificateData(world->original);
  int completions = 0;
  switch (data[0] % 3) {
    case 0: {
      auto request = std::make_shared<oxencrypt::SecureNetworkRequest>();
      request->Then([&completions](bool) { ++completions; });
      world->device.implementation->RequestNewCertificate(world->device.network, 1000, {},
                                                          world->original.privateKey, std::move(request));
      break;
    }
    case 1:
      world->device.implementation->RequestRevocationCheck(world->device.network, world->original.certificate,
                                                           [&completions](bool) { ++completions; });
      break;
    default:
      world->query->answer = oxhelper::MakeByteArrayTuple(data + 1, size - 1);
      world->device.implementation->GetCertificateForMachine(
          2000, world->query, [&completions](const oxencrypt::Certificate&) { ++completions; });
      break;
  }
  world->strand->RunAll();
  world->router->ClearSent();
  if (completions != 1) std::abort();
  return 0;
}

}  // namespace oxfuzz::secure_network_certificate_service_fuzz
