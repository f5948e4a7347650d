/*
 * Has a machine certificate signed and looks up the keys of other devices, all over one keep-alive
 * connection. Certify() comes first, as it sets the private key and opens the connection that
 * PublicKeyOf() uses. Both send through Ask(), which wraps a command for the router and then waits
 * on the client's frame log for the acknowledgement with the request's number. Each call blocks
 * until its answer comes or the wait runs out.
 */
#include "tests/peers/partner/PartnerMachineCertificate.h"

#include <cryptopp/queue.h>

#include <exception>
#include <memory>
#include <vector>

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/certificates/Certificate.h"
#include "encryption/certificates/CertificateCreator.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "tests/peers/keys/TestPkiKeys.h"
#include "tests/peers/wire/WireFrames.h"

namespace oxtest::peers {
namespace {

constexpr std::uint8_t kPartnerCertificateClass = 15;
constexpr std::uint8_t kPartnerSignRequest = 13;
constexpr std::uint8_t kPartnerCertificateRequest = 19;
constexpr std::uint32_t kPartnerCertificateService = 14;
constexpr std::uint8_t kPartnerIdentify = 10;
constexpr std::uint8_t kPartnerRequestKeepAlive2 = 40;
constexpr std::uint8_t kPartnerRouterCommand = 60;
constexpr std::uint16_t kPartnerAcknowledge = 4;

// The key's numbers in Crypto++'s form (DER there and back).
template <typename CryptoPPKey, typename Numbers>
CryptoPPKey PartnerCertificateKey(const Numbers& numbers) {
  // BERDecode throws on bytes that are no such key, so callers keep this inside their try blocks.
  CryptoPP::ByteQueue queue;
  numbers.DEREncode(queue);
  CryptoPPKey key;
  key.BERDecode(queue);
  return key;
}

// A wrapper without a buffer gives empty bytes, as no range can be built from its null pointer.
WireBytesT PartnerCertificateBytes(const oxhelper::CByteArrayWrapper& bytes) {
  const std::uint8_t* data = bytes.GetBuffer().get();
  return data ? WireBytesT(data, data + bytes.GetSize()) : WireBytesT();
}

}  // namespace

// Only stores the settings; nothing is loaded or connected before Certify().
PartnerMachineCertificate::PartnerMachineCertificate(boost::asio::ip::tcp::endpoint keepAlive, std::uint32_t ownId,
                                                     std::size_t keyIndex, std::chrono::milliseconds wait)
    : keepAlive_(std::move(keepAlive)), ownId_(ownId), keyIndex_(keyIndex), wait_(wait) {}

// True only when the service answers with status 1 and a certificate. That signed certificate is
// not kept: the partner's later work needs only the private key.
bool PartnerMachineCertificate::Certify() {
  std::shared_ptr<const oxencrypt::CryptoKey> key;
  WireBytesT selfSigned;
  try {
    oxencrypt::RandomSource random;
    // A committed key, proved once by a test of the strict load.
    std::shared_ptr<const oxencrypt::CryptoKeyRSA> rsa;
    oxencrypt::CryptoKeyRSA::LoadProvedForTesting(keys::TestMachinePrivateKey(keyIndex_), random, rsa);
    if (!rsa->GetPrivateKey()) return false;
    // Set before the network is touched, so PrivateKey() holds the key even when the connection or
    // the signing fails afterwards.
    privateKey_ = PartnerCertificateKey<CryptoPP::RSA::PrivateKey>(*rsa->GetPrivateKey());
    key = rsa;
    oxencrypt::CertificateCreatorMachine creator(ownId_, {});
    selfSigned = PartnerCertificateBytes(creator.Create(true, key).certificate.Serialize());
  } catch (const std::exception&) {
    return false;
  }
  connection_ = client_.Connect(keepAlive_);
  if (!connection_) return false;
  // Identifying comes before any router command, since those name ownId_ as well.
  WireIdentify identify;
  identify.clientId = ownId_;
  connection_->SendV1(kPartnerIdentify, WireIdentifyBody(identify));
  // 24 bytes in all: 01 00 00 00, four bytes of FF, and sixteen zeros added by resize().
  WireBytesT keepAlive{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  keepAlive.resize(24, 0);
  connection_->SendV1(kPartnerRequestKeepAlive2, keepAlive);
  WireBCommand request(kPartnerSignRequest, kPartnerCertificateClass);
  request.params[1] = selfSigned;
  const std::optional<WireBCommand> answer = Ask(request);
  return answer && answer->GetUInt(1) == 1 && answer->params.count(2) != 0;
}

std::optional<CryptoPP::RSA::PublicKey> PartnerMachineCertificate::PublicKeyOf(std::uint32_t device) {
  if (!connection_) return std::nullopt;
  WireBCommand request(kPartnerCertificateRequest, kPartnerCertificateClass);
  request.SetUInt(1, device);
  const std::optional<WireBCommand> answer = Ask(request);
  // Status and certificate are both needed, and an ID the service does not know ends here like an
  // answer that never came.
  if (!answer || answer->GetUInt(1) != 1 || answer->params.count(2) == 0) return std::nullopt;
  try {
    const WireBytesT& bytes = answer->params.at(2);
    const oxencrypt::Certificate certificate(oxhelper::CByteArrayWrapper(bytes.data(), bytes.size()));
    // The cast gives null for a key that is not RSA, which counts as no key.
    const auto key = std::dynamic_pointer_cast<const oxencrypt::CryptoKeyRSA>(certificate.GetPublicKey().first);
    if (!key || !key->GetPublicKey()) return std::nullopt;
    return PartnerCertificateKey<CryptoPP::RSA::PublicKey>(*key->GetPublicKey());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Needs an open connection; both callers make sure of it before they ask.
std::optional<WireBCommand> PartnerMachineCertificate::Ask(const WireBCommand& request) {
  // Each request takes a new number, one for all its pieces, by which its acknowledgement is told
  // from those of other requests.
  const std::uint32_t number = nextNumber_++;
  for (const WireBytesT& piece : WireRouterPieces(1, ownId_, kPartnerCertificateService, request.Serialize(),
                                                  kPartnerAcknowledge, number)) {
    connection_->SendV1(kPartnerRouterCommand, piece);
  }
  std::optional<WireBCommand> answer;
  const std::uint64_t id = connection_->Id();
  // The condition goes through the frames from the first one each time, so it can meet
  // acknowledgements of earlier requests again and has to pass over them.
  client_.Log()->WaitFor(
      [&answer, number, id](const std::vector<FrameRecord>& frames) {
        for (const FrameRecord& frame : frames) {
          // A body no longer than the router header has no command in it; skipping it also keeps
          // the subtraction below from wrapping.
          if (frame.direction != FrameDirection::In || frame.connection != id ||
              frame.Type() != kPartnerRouterCommand || frame.body.size() <= WireRouterHeader::kSize) {
            continue;
          }
          const std::optional<WireBCommand> ack =
              WireBCommand::Parse(frame.body.data() + WireRouterHeader::kSize, frame.body.size() - WireRouterHeader::kSize);
          if (!ack || ack->Class() != 11 || ack->type != 1 || ack->GetUInt(1) != number) continue;
          const auto data = ack->params.find(4);
          // An acknowledgement without data ends the wait at once and leaves the answer empty,
          // which callers see just like a timeout.
          if (data != ack->params.end()) answer = WireBCommand::Parse(data->second);
          return true;
        }
        return false;
      },
      wait_);
  return answer;
}

}  // namespace oxtest::peers
