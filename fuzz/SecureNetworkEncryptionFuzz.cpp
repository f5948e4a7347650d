// Arbitrary command bytes fed to the packet encryption of one connection
// under the fixed session key of the handshake test PKI. The first byte picks
// the path and the cipher (1 + (byte >> 2) % 3):
//   byte % 4 == 0  the rest as a received packet's command bytes
//   byte % 4 == 1  the rest as the inner payload record, encrypted under the
//                  key into a packet first (so that the serial window, the
//                  sender and payload-type checks and the encrypted
//                  acknowledgement are reached)
//   byte % 4 == 2  the rest as the acknowledgement of a sent packet
//   byte % 4 == 3  the rest as the inner record of that acknowledgement
// Received packets are answered with a few bytes, every second one left
// unanswered, and every received packet arrives twice: the copy is never
// delivered again. Whatever arrives must end as a delivery or a completion,
// never a throw, a crash, a hang or an unbounded allocation.
#include "FuzzSupport.h"
#include "core/commands/CRCmdAck.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkEncryption.h"
#include "encryption/securenetwork/SecurePacket.h"
#include "encryption/crypto/RandomSource.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"
#include "tests/peers/securenetwork/ManualStrand.h"
#include "tests/peers/securenetwork/RecordingSecureNetworkTransport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace oxfuzz::secure_network_encryption_fuzz {

namespace {

constexpr std::uint32_t kEncryptionFuzzOwnID = 100;
constexpr std::uint32_t kEncryptionFuzzPeerID = 200;
constexpr std::uint32_t kEncryptionFuzzOwnStartSerial = 1000;
constexpr std::uint32_t kEncryptionFuzzPeerStartSerial = 5000;

enum EncryptionFuzzPath { kReceivedBytes, kReceivedRecord, kAckBytes, kAckRecord, kEncryptionFuzzPaths };

// The packet a peer under the same key would send with the record inside.
oxencrypt::PayloadPtr SealRecord(const oxhelper::BCommand& record, std::uint32_t cipherID,
                                 oxencrypt::IRandomSource& random) {
  const auto encryptor = oxencrypt::SecureNetworkEncryption::DefaultEncryptorFactory()(
      cipherID, oxtest::HandshakeTestPki::Get().SessionKey());
  if (!encryptor) return nullptr;
  const auto packet = oxencrypt::SecurePacket::Builder()
                          .SetSenderID(kEncryptionFuzzPeerID)
                          .SetConnectionID(1)
                          .SetPayload(record)
                          .Build(*encryptor, random);
  return packet ? oxencrypt::CreateBCommandPayload(*packet) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  static const std::shared_ptr<oxencrypt::IRandomSource> random = oxencrypt::CreateRandomSource();
  (void)quiet;
  if (size < 1) return 0;
  const int path = data[0] % kEncryptionFuzzPaths;
  const std::uint32_t cipherID = 1 + (data[0] >> 2) % 3;
  const oxhelper::CByteArrayWrapper rest(data + 1, size - 1);

  oxencrypt::PayloadPtr payload;
  if (path == kReceivedBytes || path == kAckBytes) {
    payload = oxencrypt::CreatePayloadFromByteArray(oxencrypt::PayloadKind::BCommand, rest);
  } else {
    oxhelper::BCommand record;
    if (!record.DeserializeComplete(rest)) return 0;
    payload = SealRecord(record, cipherID, *random);
    if (!payload) return 0;
  }

  const auto lower = oxtest::RecordingSecureNetworkTransport::Create();
  const auto posted = oxtest::ManualStrand::Create();
  const auto settings = oxtest::securechanneltest::PacketSettings(
      kEncryptionFuzzPeerID, 1, kEncryptionFuzzOwnStartSerial, kEncryptionFuzzPeerStartSerial,
      {kEncryptionFuzzPeerID, kEncryptionFuzzPeerID + 1}, cipherID);
  const auto encryption = oxencrypt::SecureNetworkEncryption::Create(lower, *settings, random, {}, {},
                                                                     oxtest::securechanneltest::PosterOn(posted));
  int delivered = 0;
  int accepted = 0;
  encryption->RegisterForPackets([&delivered, &accepted](const boost::system::error_code& error,
                                                         const oxencrypt::PayloadPtr& received, std::uint32_t,
                                                         std::uint32_t,
                                                         const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                                         const oxencrypt::Context&) {
    if (!error) ++accepted;
    if (received) oxencrypt::PayloadToString(received);
    if (acknowledgement && ++delivered % 2 == 1) acknowledgement->SetResult(oxhelper::CByteArrayWrapper("ok", 2), 1);
  });
  int completions = 0;

  if (path == kReceivedBytes || path == kReceivedRecord) {
    for (int copy = 0; copy < 2; ++copy) {
      lower->Deliver({}, payload, 0, kEncryptionFuzzPeerID,
                     oxhelper::CRCmdAck::Create([](const oxhelper::CRCmdAck::TContent&) {}), oxencrypt::Context());
      // A packet delivered once is delivered at most once, and its copy is not refused either.
      if (copy == 1 && (accepted > 1 || (accepted == 1 && delivered != 1))) std::abort();
    }
  } else {
    encryption->SendPacket(kEncryptionFuzzPeerID, kEncryptionFuzzOwnID,
                           oxencrypt::CreatePayloadFromPayloadType(1, oxhelper::CByteArrayWrapper("hi", 2)),
                           [&completions](const boost::system::error_code&, const oxencrypt::PayloadPtr& answer,
                                          const oxencrypt::Context&) {
                             ++completions;
                             if (answer) oxencrypt::PayloadToString(answer);
                           },
                           oxencrypt::Context());
    const auto sent = lower->SentPackets();
    if (sent.size() != 1 || !sent[0].callback) std::abort();
    sent[0].callback({}, payload, sent[0].context);
    if (completions != 1) std::abort();
  }
  posted->RunAll();
  return 0;
}

}  // namespace oxfuzz::secure_network_encryption_fuzz
