// A meeting's session key as a participant receives it: bytes through
// FromBinaryData and the check of their version (the test machine keys for
// the third form; the process's own legacy keys for the first). With bit 0
// of the first byte set, the rest is first made the plaintext of a third-form
// key (cut or padded to 312 bytes, encrypted for the recipient), so that the
// checks behind the decryption see the fuzzer's bytes. With bit 1 set, the
// rest is directed data (CMD_DATA_DIRECTED) to a session's meeting
// authentication that has one temporary session (remote session 5). It fails
// on a crash, an escaped exception, a state outside 0 to 8, a read past the
// data (the sanitizer), a key taken from a block that names other devices,
// or directed data handed on longer than it came.

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CEncryption.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "network/meeting/CSignedAndCryptedSessionKey.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV3.h"
#include "network/meeting/MeetingAuthentication.h"
#include "network/session/OXSessionInformation.h"
#include "platform/LittleEndian.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/peers/keys/TestPkiKeys.h"

namespace oxfuzz::session_key_fuzz {

namespace {

constexpr std::uint32_t kSessionKeyFuzzIssuer = 100000001;
constexpr std::uint32_t kSessionKeyFuzzRecipient = 100000002;

struct SessionKeyFuzzKeys {
  SessionKeyFuzzKeys() {
    oxhelper::CEncryption::GeneratePrivateKeys();
    oxencrypt::RandomSource random;
    issuer = std::make_shared<oxencrypt::CryptoKeyRSA>(oxtest::keys::TestMachinePrivateKey(0), random);
    issuerPublic = std::make_shared<oxencrypt::CryptoKeyRSA>(issuer->ExportPublicKey(), random);
    recipient = std::make_shared<oxencrypt::CryptoKeyRSA>(oxtest::keys::TestMachinePrivateKey(1), random);
    recipientPublic = std::make_shared<oxencrypt::CryptoKeyRSA>(recipient->ExportPublicKey(), random);
    std::vector<std::uint8_t> blob(512);
    std::uint32_t length = static_cast<std::uint32_t>(blob.size());
    if (!oxhelper::CEncryption::ExportOwnPublicKey(1, blob.data(), length)) std::abort();
    if (!checker.ReadPartnerSignatureKey(blob.data(), length)) std::abort();
  }
  std::shared_ptr<const oxencrypt::CryptoKey> issuer;
  std::shared_ptr<const oxencrypt::CryptoKey> issuerPublic;
  std::shared_ptr<const oxencrypt::CryptoKey> recipient;
  std::shared_ptr<const oxencrypt::CryptoKey> recipientPublic;
  oxhelper::CAESEncryption checker;
};

// A session whose meeting authentication has a temporary session of remote session 5.
struct SessionKeyFuzzDirected {
  SessionKeyFuzzDirected() {
    oxhelper::BCommand join(1);
    join.SetCommandClass(8);
    join.AddParamInt(100, 2);
    join.AddParamUInt64(101, 5);
    join.AddParamUInt(102, 77);
    session->meetingAuthentication->Received_RequestAuthentication(join);
    world.Pump();
    temporary = static_cast<oxnetwork::MeetingAuthentication&>(*session->meetingAuthentication).GetTemporarySession(5);
    if (!temporary) std::abort();
  }
  // What the receivers were handed since the last call.
  std::size_t TakeAdded() const {
    std::size_t total = 0;
    for (const auto* record : {session.get(), temporary.get()}) {
      auto& receiver = static_cast<oxtest::sessiontest::RecordingLegacyReceiver&>(*record->legacyDataCmdReceiver);
      for (const auto& added : receiver.added) total += added.bytes.size();
      receiver.added.clear();
    }
    return total;
  }
  oxtest::sessiontest::ControlWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  std::shared_ptr<oxnetwork::OXSessionInformation> temporary;
};

std::vector<std::uint8_t> SessionKeyFuzzWrapped(const SessionKeyFuzzKeys& keys, const std::uint8_t* data,
                                                std::size_t size) {
  std::vector<std::uint8_t> plain(oxnetwork::CSignedAndCryptedSessionKeyV3::kPlaintextLength, 0);
  std::memcpy(plain.data(), data, std::min(size, plain.size()));
  oxencrypt::RandomSource random;
  oxencrypt::CipherRSA cipher(keys.recipientPublic);
  const oxhelper::CByteArrayWrapper ciphertext = cipher.Encrypt(oxhelper::CByteArrayWrapper(plain.data(), plain.size()), random);
  std::vector<std::uint8_t> wrapped(4, 0);
  oxplatform::PutUInt32LE(wrapped.data(), 3);
  wrapped.insert(wrapped.end(), ciphertext.GetBuffer().get(), ciphertext.GetBuffer().get() + ciphertext.GetSize());
  return wrapped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SessionKeyFuzzKeys* keys = new SessionKeyFuzzKeys();
  static SessionKeyFuzzDirected* directed = new SessionKeyFuzzDirected();
  if (size == 0) return 0;
  return oxfuzz::RunQuietly(300, [&] {
    if ((data[0] & 2) != 0) {
      directed->session->meetingAuthentication->ReceivedDirectedData(
          oxhelper::CCommand(108, data + 1, static_cast<std::uint32_t>(size - 1)));
      Check(directed->TakeAdded() <= size - 1);
      return;
    }
    std::vector<std::uint8_t> bytes =
        (data[0] & 1) != 0 ? SessionKeyFuzzWrapped(*keys, data + 1, size - 1) : std::vector<std::uint8_t>(data + 1, data + size);
    // The key shares an allocation of exactly the input's size.
    oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    const auto key = oxnetwork::CSignedAndCryptedSessionKey::FromBinaryData(static_cast<std::uint32_t>(bytes.size()), buffer);
    Check(key->GetState() >= 0 && key->GetState() <= 8);
    if (key->GetState() == oxnetwork::CSignedAndCryptedSessionKey::kStateParsed) {
      if (key->GetVersion() == 3) {
        oxnetwork::CSignedAndCryptedSessionKeyV3::DecryptAndCheck(*key, keys->issuerPublic, keys->recipient,
                                                                  kSessionKeyFuzzIssuer, kSessionKeyFuzzRecipient);
      } else {
        oxnetwork::CSignedAndCryptedSessionKeyV1::DecryptAndCheck(*key, keys->checker, kSessionKeyFuzzIssuer,
                                                                  kSessionKeyFuzzRecipient);
      }
    }
    Check(key->GetState() >= 0 && key->GetState() <= 8);
    // The received data stays as it came.
    Check(bytes.empty() || std::memcmp(buffer.get(), bytes.data(), bytes.size()) == 0);
    // A key is only ever taken from a block that names both devices (and
    // whose signature the fuzzer cannot forge).
    Check(key->GetState() != oxnetwork::CSignedAndCryptedSessionKey::kStateSuccess);
  });
}

}  // namespace oxfuzz::session_key_fuzz
