// The responder of the first negotiation version: request commands (93) from
// the partner, raw or as changes of a valid request that a requester of this
// process made (the process's own keys stand for the partner's, so that the
// signature holds unless the input breaks it). Between requests a
// confirmation, failure or refusal (94-96) may arrive.
//
// It fails when the negotiation completes twice, when a success is not the
// record's active cipher with exactly one confirmation sent, when a failure
// sends the confirmation, or when anything but one 94 or 95 goes out.
//
// Input: a list of operations: one byte of operation (0 a raw request, 1 a
// change of the valid request: its bytes are XORed over it, 2 a carrier
// command of type 94 + the length modulo 3), two bytes of length
// (little-endian), then that many bytes.
#include "fuzz/FuzzSupport.h"

#include "encryption/crypto/CEncryption.h"
#include "network/session/AcceptedSessionKeys.h"
#include "network/session/NegotiateEncryptionV1.h"
#include "tests/network/session/NegotiationTestWorld.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::negotiate_encryption_v1_fuzz {

namespace {

constexpr std::size_t kV1FuzzMaxOperations = 16;
constexpr std::size_t kV1FuzzMaxLength = 1024;

std::vector<std::uint8_t> OwnBlobV1(int selector) {
  std::vector<std::uint8_t> blob(oxhelper::CEncryption::kPublicKeyBlobLength + 16);
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  if (!oxhelper::CEncryption::ExportOwnPublicKey(selector, blob.data(), length)) std::abort();
  blob.resize(length);
  return blob;
}

struct V1FuzzWorld {
  V1FuzzWorld() {
    oxhelper::CEncryption::GeneratePrivateKeys();
    publicBlob = OwnBlobV1(0);
    signatureBlob = OwnBlobV1(1);
    environment.services = services;
    oxtest::negotiationtest::NegotiationEnd end(io, 1, 2);
    end.record->partnerPublicKey = oxhelper::CByteArrayWrapper(publicBlob.data(), publicBlob.size());
    oxtest::negotiationtest::Outcomes outcomes;
    auto requester = oxnetwork::NegotiateEncryptionV1::Create(
        outcomes.Completion(), *end.record, oxnetwork::NegotiateEncryptionBase::kRoleRequester,
        end.remote->GetStrand(), environment);
    requester->Start();
    std::vector<oxhelper::CCommand> sent = end.TakeSent();
    if (sent.size() != 1 || sent[0].GetLength() != oxnetwork::NegotiateEncryptionV1::kRequestSize) std::abort();
    request.assign(sent[0].GetData(), sent[0].GetData() + sent[0].GetLength());
  }

  boost::asio::io_context io;
  std::shared_ptr<oxtest::negotiationtest::RecordingNegotiationServices> services =
      std::make_shared<oxtest::negotiationtest::RecordingNegotiationServices>();
  oxnetwork::NegotiationEnvironment environment;
  std::vector<std::uint8_t> publicBlob;
  std::vector<std::uint8_t> signatureBlob;
  std::vector<std::uint8_t> request;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static V1FuzzWorld world;

  // Each input starts with no key accepted before: the valid request may pass
  // once per input.
  world.environment.acceptedKeys =
      std::make_shared<oxnetwork::AcceptedSessionKeys>(oxnetwork::AcceptedSessionKeys::Store{});
  oxtest::negotiationtest::NegotiationEnd end(world.io, 3, 4);
  end.record->partnerSignatureKey = oxhelper::CByteArrayWrapper(world.signatureBlob.data(), world.signatureBlob.size());
  oxtest::negotiationtest::Outcomes outcomes;
  auto responder = oxnetwork::NegotiateEncryptionV1::Create(outcomes.Completion(), *end.record,
                                                            oxnetwork::NegotiateEncryptionBase::kRoleResponder,
                                                            end.remote->GetStrand(), world.environment);
  std::size_t at = 0;
  for (std::size_t operation = 0; operation < kV1FuzzMaxOperations && at + 3 <= size; ++operation) {
    const std::uint8_t kind = data[at] % 3;
    std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
    at += 3;
    length = std::min({length, size - at, kV1FuzzMaxLength});
    const std::uint8_t* bytes = data + at;
    at += length;
    oxhelper::CCommand command;
    if (kind == 0) {
      command = oxhelper::CCommand(93, length ? bytes : nullptr, static_cast<std::uint32_t>(length));
    } else if (kind == 1) {
      std::vector<std::uint8_t> changed = world.request;
      for (std::size_t i = 0; i < length && i < changed.size(); ++i) changed[i] ^= bytes[i];
      command = oxhelper::CCommand(93, changed.data(), static_cast<std::uint32_t>(changed.size()));
    } else {
      command = oxhelper::CCommand(static_cast<std::uint16_t>(94 + length % 3));
    }
    if (!end.record->carrierCommandReceiver->ReceiveCCommand(command)) std::abort();
    world.io.restart();
    world.io.poll();
    if (outcomes.results.size() > 1) std::abort();
  }

  const std::vector<oxhelper::CCommand> sent = end.TakeSent();
  if (sent.size() > 1) std::abort();
  if (!outcomes.results.empty() && outcomes.results[0]) {
    if (sent.size() != 1 || sent[0].GetCommandType() != 94) std::abort();
    if (end.record->encryptionStatus != oxnetwork::OXSessionInformation::kEncryptionActive) std::abort();
    if (!end.record->sessionEncryption) std::abort();
  } else {
    for (const oxhelper::CCommand& command : sent) {
      if (command.GetCommandType() != 95) std::abort();
    }
    if (end.record->encryptionStatus == oxnetwork::OXSessionInformation::kEncryptionActive) std::abort();
  }
  world.services->signatureKeyAnswers.clear();
  return 0;
}

}  // namespace oxfuzz::negotiate_encryption_v1_fuzz
