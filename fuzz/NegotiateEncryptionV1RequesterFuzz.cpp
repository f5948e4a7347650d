// The requester of the first negotiation version: it makes the session keys
// and sends its request (93); what comes back is the input's: the partner's
// carrier commands (a confirmation, failure or refusal, a request of its own,
// anything else), the master's answer for the partner's public key (the valid
// key, or the input's bytes), and time passing on the negotiation's clock.
//
// It fails when the negotiation completes twice, when a success is not the
// record's active cipher after exactly one request and a confirmation, when
// the cipher is active after a failure, when the requester sends anything but
// its one request, or when a silent partner holds it past its time-out.
//
// Input: one byte of options (bit 0: the record holds the partner's public
// key, else the master is asked), then operations of one byte of kind, one
// byte of length and that many bytes. Kinds (modulo 4): 0 a carrier command of
// type 93 + the first byte modulo 4 with the rest as data; 1 the master's
// answer: status byte, then the valid key when the next byte is even, else the
// rest as the key; 2 the clock moves on by the first byte in seconds; 3 a
// carrier command of another type.
#include "fuzz/FuzzSupport.h"

#include "encryption/crypto/CEncryption.h"
#include "network/session/AcceptedSessionKeys.h"
#include "network/session/NegotiateEncryptionV1.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/support/ManualClock.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::negotiate_encryption_v1_requester_fuzz {

namespace {

constexpr std::size_t kRequesterFuzzMaxOperations = 32;

struct RequesterFuzzWorld {
  RequesterFuzzWorld() {
    oxhelper::CEncryption::GeneratePrivateKeys();
    publicBlob.resize(oxhelper::CEncryption::kPublicKeyBlobLength + 16);
    std::uint32_t length = static_cast<std::uint32_t>(publicBlob.size());
    if (!oxhelper::CEncryption::ExportOwnPublicKey(0, publicBlob.data(), length)) std::abort();
    publicBlob.resize(length);
  }

  boost::asio::io_context io;
  std::vector<std::uint8_t> publicBlob;
};

void Run(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static RequesterFuzzWorld world;
  if (size < 1) return 0;

  const auto clock = oxtest::ManualClock::Create();
  const auto services = std::make_shared<oxtest::negotiationtest::RecordingNegotiationServices>();
  oxnetwork::NegotiationEnvironment environment;
  environment.services = services;
  environment.timers = clock->Factory();
  environment.acceptedKeys =
      std::make_shared<oxnetwork::AcceptedSessionKeys>(oxnetwork::AcceptedSessionKeys::Store{});
  oxtest::negotiationtest::NegotiationEnd end(world.io, 5, 6);
  if ((data[0] & 1) != 0) {
    end.record->partnerPublicKey = oxhelper::CByteArrayWrapper(world.publicBlob.data(), world.publicBlob.size());
  }
  oxtest::negotiationtest::Outcomes outcomes;
  auto requester = oxnetwork::NegotiateEncryptionV1::Create(outcomes.Completion(), *end.record,
                                                            oxnetwork::NegotiateEncryptionBase::kRoleRequester,
                                                            end.remote->GetStrand(), environment);
  requester->Start();
  Run(world.io);

  std::vector<oxhelper::CCommand> sent = end.TakeSent();
  bool confirmed = false;
  std::uint64_t silentSeconds = 0;
  std::size_t at = 1;
  for (std::size_t operation = 0; operation < kRequesterFuzzMaxOperations && at + 2 <= size; ++operation) {
    const std::uint8_t kind = data[at] % 4;
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::uint8_t* bytes = data + at + 2;
    at += 2 + length;
    switch (kind) {
      case 0:
      case 3: {
        const std::uint16_t type = kind == 0 ? static_cast<std::uint16_t>(93 + (length > 0 ? bytes[0] % 4 : 1))
                                             : static_cast<std::uint16_t>(length > 0 ? bytes[0] : 0);
        const std::uint8_t* rest = length > 1 ? bytes + 1 : nullptr;
        const oxhelper::CCommand command(type, rest, static_cast<std::uint32_t>(length > 1 ? length - 1 : 0));
        const bool requested =
            end.record->encryptionStatus == oxnetwork::OXSessionInformation::kEncryptionRequested;
        if (type == 94 && outcomes.results.empty() && requested) confirmed = true;
        end.record->carrierCommandReceiver->ReceiveCCommand(command);
        silentSeconds = 0;
        break;
      }
      case 1: {
        std::vector<oxnetwork::INegotiationServices::PublicKeyAnswer> answers;
        {
          std::lock_guard lock(services->mutex);
          answers.swap(services->publicKeyAnswers);
        }
        const int status = length > 0 ? bytes[0] % 3 : 1;
        const bool valid = length < 2 || bytes[1] % 2 == 0;
        const std::vector<std::uint8_t> key =
            valid ? world.publicBlob : std::vector<std::uint8_t>(bytes + 2, bytes + length);
        for (const auto& answer : answers) answer(oxnetwork::GetPublicKeyResponse{status, key});
        break;
      }
      default: {
        const std::uint32_t seconds = length > 0 ? bytes[0] : 30;
        clock->Advance(boost::posix_time::seconds(seconds));
        silentSeconds += seconds;
        break;
      }
    }
    Run(world.io);
    const std::vector<oxhelper::CCommand> more = end.TakeSent();
    sent.insert(sent.end(), more.begin(), more.end());
    if (outcomes.results.size() > 1) std::abort();
    // Nobody waits longer than the negotiation's time-out.
    if (outcomes.results.empty() && silentSeconds >= oxnetwork::NegotiateEncryptionV1::kTimeoutSeconds &&
        clock->PendingWaits() != 0) {
      std::abort();
    }
  }

  // The requester sends its one request and nothing else.
  if (sent.size() > 1) std::abort();
  for (const oxhelper::CCommand& command : sent) {
    if (command.GetCommandType() != 93 || command.GetLength() != oxnetwork::NegotiateEncryptionV1::kRequestSize) {
      std::abort();
    }
  }
  const bool active = end.record->encryptionStatus == oxnetwork::OXSessionInformation::kEncryptionActive;
  if (!outcomes.results.empty() && outcomes.results[0]) {
    if (!confirmed || sent.size() != 1 || !active || !end.record->sessionEncryption) std::abort();
  } else if (active) {
    std::abort();
  }
  // A settled negotiation leaves no timer waiting.
  if (!outcomes.results.empty() && clock->PendingWaits() != 0) std::abort();
  requester.reset();
  Run(world.io);
  return 0;
}

}  // namespace oxfuzz::negotiate_encryption_v1_requester_fuzz
