#pragma once
// Helpers of the command-level crypto and handshake message tests: messages
// built with the fixed handshake PKI, the verifiers over its CA, the level-300
// lines of a capture, and an independent reading of the wire form in Python
// (python3 with the cryptography package; tests that use it skip without).

#include "encryption/handshake/ClientHello.h"
#include "encryption/commands/CommandAsymDecryptor.h"
#include "encryption/commands/CommandAsymEncryptor.h"
#include "encryption/commands/CommandCertificateVerifier.h"
#include "encryption/commands/CommandSignatureVerifier.h"
#include "encryption/commands/CommandSymCryptor.h"
#include "encryption/handshake/ServerHelloInner.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "support/LogCapture.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"
#include "tests/peers/certs/HandshakeTestPki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::handshaketest {

using Party = oxtest::HandshakeTestPki::Party;

inline const HandshakeTestPki& Pki() { return HandshakeTestPki::Get(); }

inline oxhelper::CByteArrayWrapper Filled(std::size_t length, std::uint8_t value) {
  return oxhelper::CByteArrayWrapper(std::string(length, static_cast<char>(value)).data(), length);
}

inline oxencrypt::SignatureRSA_SHA2_512 SignerOf(const Party& party) {
  return oxencrypt::SignatureRSA_SHA2_512(party.data.privateKey);
}

inline oxencrypt::CommandCertificateVerifier CAVerifier() { return oxencrypt::CommandCertificateVerifier(Pki().CA()); }

// The client's hello as the handshake client builds it.
inline oxencrypt::ClientHello::Builder ClientHelloBuilder() {
  const Party& client = Pki().Client();
  oxencrypt::ClientHello::Builder builder;
  builder.SetTargetID(Pki().Server().wendrakeId)
      .SetSenderID(client.wendrakeId)
      .SetCertificate(client.data.certificate, client.proof)
      .SetRandom(Filled(16, 0xA1))
      .SetSupportedCiphers({3, 1, 2})
      .SetSupportedHashes({2, 1})
      .SetProtocolVersion(1)
      .SetConnectionID(0x11223344)
      .SetProviderIDs(client.providerIds);
  return builder;
}

inline oxhelper::BCommand BuildClientHello(const oxencrypt::ClientHello::Builder& builder = ClientHelloBuilder()) {
  oxencrypt::RandomSource random;
  auto signer = SignerOf(Pki().Client());
  return builder.Build(signer, random).value();
}

// The server's inner hello as the handshake server builds it.
inline oxencrypt::ServerHelloInner::Builder InnerBuilder(std::uint32_t cipherId = 3) {
  const Party& server = Pki().Server();
  oxencrypt::ServerHelloInner::Builder builder;
  builder.SetClientID(Pki().Client().wendrakeId)
      .SetServerID(server.wendrakeId)
      .SetCertificate(server.data.certificate, server.proof)
      .SetCipherID(cipherId)
      .SetHashID(2)
      .SetRandom(Filled(16, 0xB2))
      .SetProtocolVersion(1);
  return builder;
}

inline oxhelper::BCommand BuildInner(const oxencrypt::ServerHelloInner::Builder& builder = InnerBuilder()) {
  oxencrypt::RandomSource random;
  auto signer = SignerOf(Pki().Server());
  return builder.Build(signer, random).value();
}

inline std::shared_ptr<oxencrypt::CipherFactory> CipherFactoryOf(std::uint32_t cipherId) {
  return oxencrypt::GetSupportedCiphers()->CreateFactory(cipherId);
}

inline oxencrypt::CommandAsymEncryptor::Factory EncryptorFactoryFor(const Party& party) {
  return oxencrypt::CommandAsymEncryptor::Factory(party.data.certificate.GetPublicKey().first,
                                                  oxencrypt::GetSupportedCiphers());
}

inline oxencrypt::CommandAsymDecryptor::Factory DecryptorFactoryOf(const Party& party) {
  return oxencrypt::CommandAsymDecryptor::Factory(party.data.privateKey, oxencrypt::GetSupportedCiphers());
}

inline oxencrypt::CommandSymCryptor SessionCryptor(std::uint32_t cipherId = 3) {
  return oxencrypt::CommandSymCryptor(Pki().SessionKey(), CipherFactoryOf(cipherId));
}

inline std::shared_ptr<oxencrypt::ICommandSignatureVerifier> SignatureVerifierOf(const Party& party) {
  return oxencrypt::CommandSignatureVerifier::Factory().Create(party.data.certificate);
}

// The texts of the level-300 lines, in order.
inline std::vector<std::wstring> Errors(const LogCapture& log) {
  std::vector<std::wstring> texts;
  for (const auto& [level, text] : log.Lines()) {
    if (level == 300) texts.push_back(text);
  }
  return texts;
}

inline std::wstring LastError(const LogCapture& log) {
  const auto texts = Errors(log);
  return texts.empty() ? std::wstring() : texts.back();
}

// The capture holds one level-300 line: `expected`, or a line that begins with
// it when it names an exception (whose own text goes on).
inline void ExpectOnlyError(const LogCapture& log, const std::wstring& expected, const std::string& name) {
  const auto errors = Errors(log);
  ASSERT_EQ(errors.size(), 1u) << name;
  if (expected.find(L"exception: ") != std::wstring::npos)
    EXPECT_TRUE(errors[0].starts_with(expected)) << name << ": " << errors[0].c_str();
  else
    EXPECT_EQ(errors[0], expected) << name;
}

// The capture's last level-300 lines are `expected` (earlier ones come from
// the checks and services underneath).
inline void ExpectLastErrors(const LogCapture& log, const std::vector<std::wstring>& expected, const std::string& name) {
  const auto errors = Errors(log);
  ASSERT_GE(errors.size(), expected.size()) << name;
  EXPECT_EQ(std::vector<std::wstring>(errors.end() - expected.size(), errors.end()), expected) << name;
}

inline oxhelper::CByteArrayWrapper WireOf(const oxhelper::BCommand& command) {
  return oxhelper::CByteArrayWrapper(command.Serialize(), 1);
}

// Reads commands, stored keys and certificates from files on its own:
//   verify MSG LIST SIG CERT  checks signature SIG of MSG over the signed
//                             parameters of LIST (RSA-PSS, SHA-512, MGF1-SHA-512,
//                             salt 64) under the key of certificate CERT
//   open MSG KEY              RSA-OAEP (SHA-1) decrypts parameter 4 of MSG with
//                             the stored private key KEY, then AES-GCM opens
//                             parameter 3 with the last 32 bytes of the result;
//                             prints both plaintexts in hex, one per line
//   sha512 MSG LIST ...       SHA-512 over the signed parameters of each pair
//   keymaterial CH SH CKEY CHS SKEY
//                             the handshake's key material: the client random
//                             of ClientHello CH, the server random of the
//                             ServerHello SH opened with the client's key CKEY,
//                             the secret of the ClientHandshake CHS opened with
//                             the server's key SKEY; prints the inner message's
//                             hash and cipher ids and SHA-512 over the three
const char* const kHandshakeCheckScript = R"PY(
import hashlib, struct, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

def params(path):
    return params_of(open(path, 'rb').read())

def params_of(data):
    count, out, pos = data[1], {}, 2
    for _ in range(count):
        pid, length = data[pos], struct.unpack_from('<I', data, pos + 1)[0]
        out[pid] = data[pos + 5:pos + 5 + length]
        pos += 5 + length
    assert pos == len(data), 'trailing bytes'
    return out

def signed(p, list_id):
    return b''.join(bytes([i]) + struct.pack('<I', len(p.get(i, b''))) + p.get(i, b'') for i in p[list_id])

def rsa_numbers(stored):
    n_len, e_len, d_len = struct.unpack_from('<HHH', stored, 10)
    n = int.from_bytes(stored[16:16 + n_len], 'big')
    e = int.from_bytes(stored[16 + n_len:16 + n_len + e_len], 'big')
    d = int.from_bytes(stored[16 + n_len + e_len:16 + n_len + e_len + d_len], 'big')
    return n, e, d

def private_key(path):
    n, e, d = rsa_numbers(open(path, 'rb').read())
    pr, q = rsa.rsa_recover_prime_factors(n, e, d)
    return rsa.RSAPrivateNumbers(pr, q, d, rsa.rsa_crt_dmp1(d, pr), rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(pr, q),
                                 rsa.RSAPublicNumbers(e, n)).private_key()

def open_gcm(p, key_path):
    stored = private_key(key_path).decrypt(
        p[4], padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
    data = p[3]
    nonce_len = struct.unpack_from('<I', data, 0)[0]
    return stored, AESGCM(stored[-32:]).decrypt(data[4:4 + nonce_len], data[4 + nonce_len:], None)

cmd = sys.argv[1]
if cmd == 'verify':
    p = params(sys.argv[2])
    n, e, _ = rsa_numbers(params(sys.argv[5])[2])
    rsa.RSAPublicNumbers(e, n).public_key().verify(
        p[int(sys.argv[4])], signed(p, int(sys.argv[3])),
        padding.PSS(mgf=padding.MGF1(hashes.SHA512()), salt_length=64), hashes.SHA512())
    print('verified')
elif cmd == 'open':
    stored, plain = open_gcm(params(sys.argv[2]), sys.argv[3])
    print(stored.hex())
    print(plain.hex())
elif cmd == 'keymaterial':
    client_random = params(sys.argv[2])[4]
    inner = params_of(open_gcm(params(sys.argv[3]), sys.argv[4])[1])
    finish = params_of(open_gcm(params(sys.argv[5]), sys.argv[6])[1])
    print('hash=%d cipher=%d' % (struct.unpack('<I', inner[5])[0], struct.unpack('<I', inner[4])[0]))
    print(hashlib.sha512(client_random + inner[6] + finish[2]).hexdigest())
elif cmd == 'sha512':
    h = hashlib.sha512()
    for i in range(2, len(sys.argv), 2):
        h.update(signed(params(sys.argv[i]), int(sys.argv[i + 1])))
    print(h.hexdigest())
)PY";

inline bool HavePythonCryptography() {
  return ::oxtest::ToolPresent("python3 with the cryptography package", "python3 -c 'import cryptography'");
}

// A file in the test's own home (removed with it).
inline std::string WriteTestFile(const std::string& name, const oxhelper::CByteArrayWrapper& bytes) {
  const char* home = std::getenv("OX_HOME");
  const std::filesystem::path path =
      std::filesystem::path(home ? home : std::filesystem::temp_directory_path().c_str()) / name;
  WriteFile(path.string(), Str(bytes));
  return path.string();
}

// Runs the script with the arguments; its standard output and errors.
inline std::string RunHandshakeCheck(const std::string& arguments) {
  const std::string script = WriteTestFile("handshake_check.py", Bytes(kHandshakeCheckScript));
  return Run("python3 " + script + " " + arguments + " 2>&1");
}

}  // namespace oxtest::handshaketest
