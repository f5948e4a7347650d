/*
 * Checks the two built-in root certificates, picked by an integer kind, through their getters and
 * through their serialized bytes. The tests cover the raw layout, the self-signature, the choice
 * of kind and the sharing of one parsed key between callers. The last one hands the bytes to a
 * Python script that parses and verifies them without the C++ code, so a mistake common to signing
 * and verifying in C++ would still show.
 */
#include "encryption/certificates/BuiltInRootCertificates.h"

#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/crypto/CryptoKey.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace oxtest::built_in_root_certificates_test {
namespace {

using oxencrypt::GetBuiltInRootCertificate;

// Rebuilds the signed bytes from the wire form on its own and checks field 10
// as RSA-PSS with SHA-512, MGF1-SHA-512 and a 64-byte salt.
const char* const kVerifyScript = R"PY(
import struct, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa
data = open(sys.argv[1], 'rb').read()
count, params, pos = data[1], {}, 2
for _ in range(count):
    pid, length = data[pos], struct.unpack_from('<I', data, pos + 1)[0]
    params[pid] = data[pos + 5:pos + 5 + length]
    pos += 5 + length
assert pos == len(data) and params[9] == bytes([1, 2, 3, 8, 9]), 'layout'
signed = b''.join(bytes([i]) + struct.pack('<I', len(params.get(i, b''))) + params.get(i, b'') for i in params[9])
key = params[2]
n_len, e_len = struct.unpack_from('<HH', key, 10)
n = int.from_bytes(key[16:16 + n_len], 'big')
e = int.from_bytes(key[16 + n_len:16 + n_len + e_len], 'big')
rsa.RSAPublicNumbers(e, n).public_key().verify(
    params[10], signed, padding.PSS(mgf=padding.MGF1(hashes.SHA512()), salt_length=64), hashes.SHA512())
print('verified')
)PY";

// The offsets hold because a type byte and a count byte come first, and each parameter is an id
// byte, a 4-byte little-endian length and the value. The 608 bytes are 2 + 21 (field 1) + 278
// (field 2) + 9 (field 3) + 21 (field 8) + 10 (field 9) + 261 (field 10) + 6 (parameter 254).
TEST(BuiltInRootCertificatesTest, WireForm) {
  for (int kind : {oxencrypt::kBuiltInRootTest, oxencrypt::kBuiltInRootProduction}) {
    const std::string wire = Str(GetBuiltInRootCertificate(kind).Serialize());
    ASSERT_EQ(wire.size(), 608u) << kind;
    EXPECT_EQ(ToHex(wire.substr(0, 7)), "12070110000000");
    EXPECT_EQ(ToHex(wire.substr(wire.size() - 6)), "fe010000000f");
    // Field 2 follows the 21 bytes of field 1: 273 bytes of a public RSA key
    // with the wrap flag, a 256-byte modulus and the exponent 17.
    EXPECT_EQ(ToHex(wire.substr(23, 21)), "021101000008000901010001000800000101000000");
    // The modulus starts at 23 + 5 + 16 = 44, after the parameter header and the key's own header;
    // the one-byte exponent follows it at 300.
    EXPECT_EQ(static_cast<unsigned char>(wire[44]) & 0x80, 0x80);  // a full 2048-bit modulus
    EXPECT_EQ(ToHex(wire.substr(44 + 256, 1)), "11");
  }
  EXPECT_NE(Str(GetBuiltInRootCertificate(1).Serialize()), Str(GetBuiltInRootCertificate(0).Serialize()));
}

// A root names itself as signer, so the same object is passed to Verify both as the certificate
// and as its issuer. The bool in each pair tells whether the field counts as signed.
TEST(BuiltInRootCertificatesTest, SelfSignedCACertificates) {
  for (int kind : {1, 0}) {
    const oxencrypt::Certificate root = GetBuiltInRootCertificate(kind);
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(root.GetCertificateType(), std::make_pair(std::int32_t{oxencrypt::CERT_CA}, true));
    EXPECT_EQ(root.GetSignerID(), root.GetCertificateID());
    EXPECT_EQ(root.GetSingedFields(), std::make_pair(std::vector<std::uint8_t>{1, 2, 3, 8, 9}, true));
    EXPECT_TRUE(oxencrypt::CertificateVerifier::Verify(root, root, std::make_shared<oxencrypt::CertificateValidatorCA>()));
  }
}

TEST(BuiltInRootCertificatesTest, KindsAndTheTestFlag) {
  // Yields the address of the key object, which is only compared and not dereferenced: equal
  // addresses mean that separate calls share one parsed key.
  const auto keyOf = [](const oxencrypt::Certificate& c) { return c.GetPublicKey().first.get(); };
  const auto* test = keyOf(GetBuiltInRootCertificate(1));
  const auto* production = keyOf(GetBuiltInRootCertificate(0));
  EXPECT_NE(test, production);
  EXPECT_EQ(keyOf(oxencrypt::GetBuiltInCACertificate(true)), test);
  EXPECT_EQ(keyOf(oxencrypt::GetBuiltInCACertificate(false)), production);
  // Kinds outside the two known ones yield the production root rather than an error.
  for (int kind : {2, -1, 14}) EXPECT_EQ(keyOf(GetBuiltInRootCertificate(kind)), production) << kind;
}

TEST(BuiltInRootCertificatesTest, ParsedOnceForAllThreads) {
  // Sized before the threads start, so each thread writes its own slot without a lock; the joins
  // must come before the slots are read.
  std::vector<const oxencrypt::CryptoKey*> keys(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&keys, i] { keys[i] = GetBuiltInRootCertificate(1).GetPublicKey().first.get(); });
  for (auto& t : threads) t.join();
  for (const auto* key : keys) EXPECT_EQ(key, keys[0]);
  EXPECT_EQ(GetBuiltInRootCertificate(1).GetPublicKey().first.get(), keys[0]);
}

TEST(BuiltInRootCertificatesTest, SignatureCheckedByAnIndependentImplementation) {
  if (!oxtest::ToolPresent("python3 with the cryptography package", "python3 -c 'import cryptography'"))
    GTEST_SKIP() << "python3 with the cryptography package is not available";
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("ox-roots-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  WriteFile((dir / "verify.py").string(), kVerifyScript);
  for (int kind : {1, 0}) {
    const auto file = (dir / ("root" + std::to_string(kind))).string();
    WriteFile(file, Str(GetBuiltInRootCertificate(kind).Serialize()));
    // Standard error is merged in, so a Python traceback appears in the failure message.
    EXPECT_EQ(oxtest::Run("python3 " + (dir / "verify.py").string() + " " + file + " 2>&1"), "verified\n") << kind;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace oxtest::built_in_root_certificates_test
