// The two packet commands: builders, parsers, printed forms, and the wire form
// of an encrypted packet as an independent AES-GCM implementation reads it.
#include "encryption/securenetwork/SecurePacket.h"

#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/securenetwork/SecurePacketPayload.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/RandomSource.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace oxtest::secure_packet_test {
namespace {

// The four numbers all differ, so a builder or parser that mixes up two fields is noticed. Several
// tests compare a decrypted command with a fresh call of this function, so it has to give the same
// command each time.
oxhelper::BCommand ExamplePayload() {
  return oxencrypt::SecurePacketPayload::Builder()
      .SetSenderID(5)
      .SetTargetID(9)
      .SetPacketID(7)
      .SetPayloadType(1)
      .SetPayload(Bytes("AB"))
      .Build();
}

// Stands for an encryption that fails, which a builder sees as an empty optional.
class FailingSymEncryptor : public oxencrypt::ICommandSymEncryptor {
 public:
  std::optional<oxhelper::CByteArrayWrapper> Encrypt(const oxhelper::BCommand&, oxencrypt::IRandomSource&) override {
    return std::nullopt;
  }
};

TEST(SecurePacketPayloadTest, BuildsParsesAndPrints) {
  const oxhelper::BCommand command = ExamplePayload();
  EXPECT_EQ(command.GetCommandClass(), 15);
  EXPECT_EQ(command.GetCommandType(), 12);
  const auto payload = oxencrypt::SecurePacketPayload::FromBCommand(command);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->GetSenderID(), 5u);
  EXPECT_EQ(payload->GetTargetID(), 9u);
  EXPECT_EQ(payload->GetPacketID(), 7u);
  EXPECT_EQ(payload->GetPayloadType(), 1u);
  EXPECT_EQ(Str(payload->GetPayload()), "AB");
  // The payload is printed as its size and its bytes in hex: "AB" is 0x41 0x42, hence 4142.
  EXPECT_EQ(payload->ToString(), "SenderID=5; TargetID=9; PacketID=7; PayloadType=1; Payload={size=2, bytes=4142}; ");

  // An empty payload is a zero-length parameter; absent or misfit fields print "null".
  const auto none = oxencrypt::SecurePacketPayload::FromBCommand(
      oxencrypt::SecurePacketPayload::Builder().SetPayloadType(3).SetPayload({}).Build());
  // A payload that was set but is empty prints size=0, which keeps it apart from the fields that
  // were never set and print null.
  EXPECT_EQ(none->ToString(), "SenderID=null; TargetID=null; PacketID=null; PayloadType=3; Payload={size=0, bytes=}; ");
  oxhelper::BCommand odd(command);
  // The packet ID is overwritten with a parameter of another type. The getter then falls back to
  // 0, while the printed form says null, so a misfit can be told from a real 0 only in the text.
  odd.AddParamByte(oxencrypt::SecurePacketPayload::kPacketID, 1);
  odd.RemoveParam(oxencrypt::SecurePacketPayload::kPayload);
  const auto oddPayload = oxencrypt::SecurePacketPayload::FromBCommand(odd);
  EXPECT_EQ(oddPayload->GetPacketID(), 0u);
  EXPECT_EQ(oddPayload->ToString(), "SenderID=5; TargetID=9; PacketID=null; PayloadType=1; Payload=null; ");

  // Type and class must both fit: type 11 of class 15 and type 12 of class 4 are refused, and so
  // is a type 12 built without naming a class.
  for (const oxhelper::BCommand& other :
       {oxhelper::BCommand(12), oxhelper::BCommand(11, 15, nullptr), oxhelper::BCommand(12, 4, nullptr)})
    EXPECT_FALSE(oxencrypt::SecurePacketPayload::FromBCommand(other)) << other.ToString().c_str();
}

// The payload's wire form written directly must be the builder's, byte for
// byte, whatever the numbers and the payload (the peer parses it as a command).
TEST(SecurePacketPayloadTest, WireFormWrittenDirectlyIsTheBuildersSerialisedCommand) {
  // The numbers cover zero, the highest value, the top bit alone and four different bytes, which
  // would show a wrong byte order. The 70000-byte payload has a length that does not fit in 16
  // bits.
  const struct {
    std::uint32_t sender, target, packet, type;
    oxhelper::ByteArrayTuple payload;
  } cases[] = {
      {5, 9, 7, 1, oxhelper::MakeByteArrayTuple("AB", 2)},
      {0, 0, 0, 3, {0, nullptr}},
      {0xFFFFFFFFu, 0x80000000u, 0x01020304u, 2, oxhelper::MakeByteArrayTuple(std::string(70000, 'x'))},
      {1, 2, 3, 2, {3, nullptr}},  // a length without bytes is no payload, as for the builder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.first);
    const oxhelper::BCommand built = oxencrypt::SecurePacketPayload::Builder()
                                         .SetSenderID(c.sender)
                                         .SetTargetID(c.target)
                                         .SetPacketID(c.packet)
                                         .SetPayloadType(c.type)
                                         .SetPayload(oxhelper::CByteArrayWrapper(c.payload, 1))
                                         .Build();
    const oxhelper::ByteArrayTuple expected = built.Serialize();
    const oxhelper::ByteArrayTuple direct =
        oxencrypt::SecurePacketPayload::WireForm(c.sender, c.target, c.packet, c.type, c.payload);
    // The lengths must agree before the bytes are compared, or memcmp could read past the shorter
    // buffer. For that reason this check ends the test on failure.
    ASSERT_EQ(direct.first, expected.first);
    EXPECT_EQ(0, std::memcmp(direct.second.get(), expected.second.get(), expected.first));

    // A command as the payload: its wire form in place of the bytes.
    oxhelper::BCommand inner(40);
    inner.AddParamByteArray(9, c.payload);
    inner.AddParamUInt(3, c.packet);
    const oxhelper::ByteArrayTuple innerWire = inner.Serialize();
    const oxhelper::ByteArrayTuple viaBytes =
        oxencrypt::SecurePacketPayload::WireForm(c.sender, c.target, c.packet, c.type, innerWire);
    // The overload that takes a command must give the same bytes as serialising the command first
    // and passing the result as a plain payload.
    const oxhelper::ByteArrayTuple viaCommand =
        oxencrypt::SecurePacketPayload::WireForm(c.sender, c.target, c.packet, c.type, inner);
    ASSERT_EQ(viaCommand.first, viaBytes.first);
    EXPECT_EQ(0, std::memcmp(viaCommand.second.get(), viaBytes.second.get(), viaBytes.first));
  }
}

// A packet sealed from the payload's wire form is the one sealed from the
// command, through the library's cryptor and through an encryptor that only
// knows commands; bytes that are no command seal to nothing.
TEST(SecurePacketTest, APayloadGivenAsItsWireFormSealsLikeTheCommand) {
  // Only Encrypt is overridden, so EncryptWireForm is the one inherited from the interface. That
  // covers encryptors which can handle nothing but a command.
  class CommandOnlyEncryptor : public oxencrypt::ICommandSymEncryptor {
   public:
    explicit CommandOnlyEncryptor(oxencrypt::ICommandSymEncryptor& inner) : m_inner(inner) {}
    std::optional<oxhelper::CByteArrayWrapper> Encrypt(const oxhelper::BCommand& command,
                                                       oxencrypt::IRandomSource& random) override {
      return m_inner.Encrypt(command, random);
    }

   private:
    // Not owned: the wrapped encryptor has to outlive this one, as the cryptor declared just
    // before it in the loop does.
    oxencrypt::ICommandSymEncryptor& m_inner;
  };
  oxencrypt::RandomSource random;
  const oxhelper::ByteArrayTuple wire = ExamplePayload().Serialize();
  for (const std::uint32_t cipher : {1u, 3u}) {
    auto cryptor = handshaketest::SessionCryptor(cipher);
    CommandOnlyEncryptor commandOnly(cryptor);
    // The casts give both pointers one common type, which the list needs for its element type to
    // be deduced.
    for (oxencrypt::ICommandSymEncryptor* encryptor : {static_cast<oxencrypt::ICommandSymEncryptor*>(&cryptor),
                                                       static_cast<oxencrypt::ICommandSymEncryptor*>(&commandOnly)}) {
      const auto packet =
          oxencrypt::SecurePacket::Builder().SetSenderID(5).SetConnectionID(33).SetPayloadWireForm(wire).Build(
              *encryptor, random);
      ASSERT_TRUE(packet) << cipher;
      const auto parsed = oxencrypt::SecurePacket::FromBCommand(*packet);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->GetSenderID(), 5u);
      EXPECT_EQ(parsed->GetConnectionID(), 33u);
      // The same cryptor opens both packets, since the wrapper only forwards to it.
      const auto decrypted = parsed->DecryptPayload(cryptor, random);
      ASSERT_TRUE(decrypted) << cipher;
      EXPECT_EQ(*decrypted, ExamplePayload()) << cipher;
    }
    LogCapture log;
    // These two bytes do not parse as a command, so the inherited function has nothing to hand to
    // Encrypt and returns an empty optional.
    EXPECT_FALSE(commandOnly.EncryptWireForm(oxhelper::MakeByteArrayTuple("\x0c\x01", 2), random));
  }
}

// The packet made directly around an encrypted payload, and its wire form
// written directly, must be the builder's packet and its serialised command,
// byte for byte (the peer parses them), whatever the numbers and the payload.
TEST(SecurePacketTest, PacketMadeDirectlyAroundTheEncryptedPayloadIsTheBuilders) {
  oxencrypt::RandomSource random;
  auto cryptor = handshaketest::SessionCryptor(3);
  oxhelper::BCommand large(40);
  // Takes the encrypted payload past 65535 bytes as well, so the length fields are tested beyond
  // 16 bits.
  large.AddParamByteArray(9, oxhelper::MakeByteArrayTuple(std::string(70000, 'x')));
  const struct {
    std::uint32_t sender, connection;
    oxhelper::ByteArrayTuple payload;
  } cases[] = {
      {5, 33, ExamplePayload().Serialize()},
      {0, 0, oxhelper::MakeByteArrayTuple("\x0c\x00", 2)},
      {0xFFFFFFFFu, 0x80000001u, large.Serialize()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.first);
    const auto built = oxencrypt::SecurePacket::Builder()
                           .SetSenderID(c.sender)
                           .SetConnectionID(c.connection)
                           .SetPayloadWireForm(c.payload)
                           .Build(cryptor, random);
    ASSERT_TRUE(built);
    // The encrypted bytes are taken from the built packet and not made a second time. Encryption
    // draws on the random source, so a second run would give other bytes and the packets could not
    // be compared.
    const oxhelper::ByteArrayTuple encrypted = built->GetParam(oxencrypt::SecurePacket::kPayload);
    // Encryption adds its own data; under this cipher it is 32 bytes.
    ASSERT_GT(encrypted.first, c.payload.first);

    const oxhelper::BCommand made = oxencrypt::SecurePacket::Make(c.sender, c.connection, encrypted);
    EXPECT_EQ(made, *built);
    EXPECT_EQ(made.GetCommandClass(), built->GetCommandClass());
    // The pointers are compared, not the contents: the packet shares the buffer it was given.
    // Whoever calls Make must therefore leave those bytes unchanged while the packet is in use.
    EXPECT_EQ(made.GetParam(oxencrypt::SecurePacket::kPayload).second, encrypted.second);  // kept, not copied
    const oxhelper::ByteArrayTuple expected = built->Serialize();
    const oxhelper::ByteArrayTuple madeWire = made.Serialize();
    const oxhelper::ByteArrayTuple direct = oxencrypt::SecurePacket::WireForm(c.sender, c.connection, encrypted);
    // The serialised packet and the directly written form are each held against the builder's
    // bytes.
    for (const auto* wire : {&madeWire, &direct}) {
      ASSERT_EQ(wire->first, expected.first);
      EXPECT_EQ(0, std::memcmp(wire->second.get(), expected.second.get(), expected.first));
    }

    // What the peer reads back from the direct wire form decrypts to the payload.
    const auto parsed = oxencrypt::SecurePacket::FromBCommand(oxhelper::BCommand::FromByteArray(direct));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->GetSenderID(), c.sender);
    EXPECT_EQ(parsed->GetConnectionID(), c.connection);
    const auto decrypted = parsed->DecryptPayload(cryptor, random);
    ASSERT_TRUE(decrypted);
    // The decrypted command is serialised again and compared with the input, so nothing may be
    // lost or reordered on the way through parsing.
    const oxhelper::ByteArrayTuple decryptedWire = decrypted->Serialize();
    ASSERT_EQ(decryptedWire.first, c.payload.first);
    EXPECT_EQ(0, std::memcmp(decryptedWire.second.get(), c.payload.second.get(), c.payload.first));
  }
}

// Unlike the wire-form tests, this one hands the builder a command, and it goes through all three
// ciphers used in these tests, each with its own session cryptor.
TEST(SecurePacketTest, EncryptsThePayloadCommandAndDecryptsItBack) {
  oxencrypt::RandomSource random;
  for (const std::uint32_t cipher : {1u, 2u, 3u}) {
    auto cryptor = handshaketest::SessionCryptor(cipher);
    const auto packet = oxencrypt::SecurePacket::Builder()
                            .SetSenderID(5)
                            .SetConnectionID(33)
                            .SetPayload(ExamplePayload())
                            .Build(cryptor, random);
    ASSERT_TRUE(packet) << cipher;
    EXPECT_EQ(packet->GetCommandClass(), 15);
    EXPECT_EQ(packet->GetCommandType(), 11);
    const auto parsed = oxencrypt::SecurePacket::FromBCommand(*packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->GetSenderID(), 5u);
    EXPECT_EQ(parsed->GetConnectionID(), 33u);
    const auto decrypted = parsed->DecryptPayload(cryptor, random);
    ASSERT_TRUE(decrypted) << cipher;
    EXPECT_EQ(*decrypted, ExamplePayload()) << cipher;
    // Only the start is compared, because the size depends on the cipher and the encrypted bytes
    // differ from run to run.
    EXPECT_TRUE(parsed->ToString().starts_with("SenderID=5; ConnectionID=33; Payload={size=")) << parsed->ToString();
  }
  // The payload command has the same class 15 but type 12, and the packet parser accepts type 11.
  EXPECT_FALSE(oxencrypt::SecurePacket::FromBCommand(ExamplePayload()));
}

TEST(SecurePacketTest, ABuilderWhoseEncryptionFailsGivesNoPacket) {
  LogCapture log;
  FailingSymEncryptor failing;
  oxencrypt::RandomSource random;
  // The failed encryption must leave the caller with an empty result, not with a packet that lacks
  // its payload or carries it in the clear.
  EXPECT_FALSE(oxencrypt::SecurePacket::Builder().SetPayload(ExamplePayload()).Build(failing, random));
  EXPECT_TRUE(log.Contains(L"SecurePacket::Builder::Build: encryption of payload failed", 300));
}

// Parameter 3 under AES-GCM: nonce length (12), nonce, ciphertext, tag; read
// by Python's cryptography package, which shares no code with ours.
TEST(SecurePacketTest, ThePayloadUnderGcmIsReadByAnIndependentImplementation) {
  oxencrypt::RandomSource random;
  auto cryptor = handshaketest::SessionCryptor(3);
  const oxhelper::BCommand payload = ExamplePayload();
  const auto packet =
      oxencrypt::SecurePacket::Builder().SetSenderID(5).SetConnectionID(33).SetPayload(payload).Build(cryptor, random);
  ASSERT_TRUE(packet);
  const oxhelper::CByteArrayWrapper encrypted = oxencrypt::SecurePacket::FromBCommand(*packet)->GetPayload();
  const oxhelper::CByteArrayWrapper plaintext(payload.Serialize(), 1);
  // GCM does not pad, so the ciphertext is as long as the plaintext. The 32 bytes more are 4 for
  // the nonce length, 12 for the nonce and 16 for the tag.
  EXPECT_EQ(encrypted.GetSize(), plaintext.GetSize() + 32);
  // Eight hex digits are the first four bytes: 12 written with the lowest byte first.
  EXPECT_EQ(HexText(oxhelper::ByteArrayTuple(encrypted)).substr(0, 8), "0c000000");

  // The skip comes after the layout checks, so these still run where Python or its package is
  // missing.
  if (!handshaketest::HavePythonCryptography()) GTEST_SKIP() << "python3 with the cryptography package is missing";
  // The session key is held through a more general type, and the raw bytes that the script needs
  // are only available from the AES key class.
  const auto key = std::dynamic_pointer_cast<const oxencrypt::CryptoKeyAES>(handshaketest::Pki().SessionKey());
  ASSERT_TRUE(key);
  const std::string keyFile = handshaketest::WriteTestFile("session.key", key->GetKey());
  const std::string dataFile = handshaketest::WriteTestFile("packet.bin", encrypted);
  // With n = 12 the script takes bytes 4 to 15 as the nonce and the rest as ciphertext with the
  // tag at its end. None means that no associated data is bound in. If the tag does not match,
  // decrypt raises an exception and no plaintext is printed.
  const std::string script = handshaketest::WriteTestFile("open_packet.py", Bytes(R"PY(
import struct, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = open(sys.argv[1], 'rb').read()
data = open(sys.argv[2], 'rb').read()
n = struct.unpack_from('<I', data, 0)[0]
print(AESGCM(key).decrypt(data[4:4 + n], data[4 + n:], None).hex())
)PY"));
  // Error output is merged in, so a Python traceback shows up in the failed comparison. The
  // newline is the one that print adds.
  EXPECT_EQ(oxtest::Run("python3 " + script + " " + keyFile + " " + dataFile + " 2>&1"),
            HexText(oxhelper::ByteArrayTuple(plaintext)) + "\n");
}

}  // namespace
}  // namespace oxtest::secure_packet_test
