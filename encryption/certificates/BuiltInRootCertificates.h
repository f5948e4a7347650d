#pragma once
// The two root CA certificates built into the program: the test root and the
// production root. Each is a self-signed CA certificate (type 1, fields 1, 2,
// 3, 8 and 9 signed, a 2048-bit RSA key with exponent 17), 608 bytes in the
// certificate wire form. The server's CA certificate is checked against one of
// them.

#include "encryption/certificates/Certificate.h"

#include <cstddef>
#include <cstdint>

namespace oxencrypt {

constexpr int kBuiltInRootTest = 1;
constexpr int kBuiltInRootProduction = 0;

// Kind 1: the test root; any other kind: the production root. Each root is
// parsed on its first request (once, also when threads ask at the same time)
// and kept for the life of the process; a root that does not parse stays an
// invalid certificate, and every verification against it fails.
Certificate GetBuiltInRootCertificate(int kind);
// The same, chosen by the test-master-keys setting.
Certificate GetBuiltInCACertificate(bool useTestMasterKeys);

namespace detail {
constexpr std::size_t kBuiltInRootSize = 608;
// Made once by tests/peers/tools/MakeRootCertificates.cpp.
extern const std::uint8_t kBuiltInTestRoot[kBuiltInRootSize];
extern const std::uint8_t kBuiltInProductionRoot[kBuiltInRootSize];
}  // namespace detail

}  // namespace oxencrypt
