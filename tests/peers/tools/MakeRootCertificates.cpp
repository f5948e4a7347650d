// Makes the deployment's root certificates and the test PKI's keys, once:
//
//   ox_make_root_certificates <source tree>
//
// writes
//   encryption/certificates/BuiltInRootCertificateData.cpp  both 608-byte roots (test, production)
//   tests/peers/keys/TestPkiKeys.cpp           the test root's private key, the test
//                                              CA's key and the machine keys
//
// Each root is a self-signed CA certificate over a new 2048-bit RSA key
// (exponent 17, wrap flag set). The production root's private key is not kept.
// Existing files are never overwritten: delete them first to make a new set
// (and know that everything signed by the old roots stops verifying).

#include "encryption/certificates/BuiltInRootCertificates.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "tests/peers/certs/CACertificate.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The number of key arrays and table rows generated; the generated TestMachineKeyCount follows
// from the table's size. The service devices use index 2, so at least three are needed.
constexpr std::size_t kMachineKeys = 4;

// Gives the C++ definition of a byte array, sixteen values to a line. With 18 bytes, a new line
// starts at indexes 0 and 16, and index 17 gets no comma. The bytes must not be empty, as C++ has
// no arrays of size zero.
std::string ArrayText(const std::string& name, const oxhelper::CByteArrayWrapper& bytes) {
  std::ostringstream out;
  out << "const std::uint8_t " << name << "[" << bytes.GetSize() << "] = {";
  for (std::int32_t i = 0; i < bytes.GetSize(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", bytes.GetBuffer()[i]);
    out << (i % 16 == 0 ? "\n    " : " ") << hex << (i + 1 < bytes.GetSize() ? "," : "");
  }
  out << "};\n";
  return out.str();
}

// False when the file exists or cannot be written completely; main turns that into its exit code.
bool WriteNew(const std::filesystem::path& path, const std::string& text) {
  if (std::filesystem::exists(path)) {
    std::cerr << path << " exists; not overwritten\n";
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing before the check flushes the buffer, so a late write error still shows in the stream's
  // state. A failed open is caught by the same check.
  out.close();
  if (!out) {
    std::cerr << "could not write " << path << "\n";
    return false;
  }
  std::cout << "wrote " << path << "\n";
  return true;
}

// Each call makes a new key, so a caller that needs the same key twice must hold on to the
// pointer.
std::shared_ptr<oxencrypt::CryptoKeyRSA> NewKey() {
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(true, random);
}

}  // namespace

// Returns 2 for wrong arguments, 1 when a check or a write fails and 0 when both files are
// written. Both texts are completed in memory first, so a failure before the last line leaves the
// tree untouched.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <source tree>\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const auto productPath = root / "encryption" / "certificates" / "BuiltInRootCertificateData.cpp";
  const auto keysPath = root / "tests" / "peers" / "keys" / "TestPkiKeys.cpp";
  // One existing file is enough to stop, because the two belong together: the test root in the
  // first matches the private key in the second.
  if (std::filesystem::exists(productPath) || std::filesystem::exists(keysPath)) {
    std::cerr << "the roots exist already (" << productPath << ", " << keysPath << "); nothing made\n";
    return 1;
  }

  // Kept in a variable because the key is needed again for the export below; the production key is
  // passed on directly and never exported.
  const auto testKey = NewKey();
  const auto testRoot = oxtest::MakeCACertificate(testKey, nullptr).Serialize();
  const auto productionRoot = oxtest::MakeCACertificate(NewKey(), nullptr).Serialize();
  // The size is checked before anything is written because the arrays must fit the size the
  // product's header states.
  if (testRoot.GetSize() != static_cast<std::int32_t>(oxencrypt::detail::kBuiltInRootSize) ||
      productionRoot.GetSize() != static_cast<std::int32_t>(oxencrypt::detail::kBuiltInRootSize)) {
    std::cerr << "a root is not " << oxencrypt::detail::kBuiltInRootSize << " bytes; nothing written\n";
    return 1;
  }

  std::string product =
      "// The built-in root certificates. Made once by tests/peers/tools/MakeRootCertificates.cpp;\n"
      "// never edit by hand.\n"
      "#include \"encryption/certificates/BuiltInRootCertificates.h\"\n\n"
      "namespace oxencrypt::detail {\n\n";
  // A const array at namespace scope is local to its file unless declared extern before, so the
  // header included in the generated text has to declare both names.
  product += ArrayText("kBuiltInTestRoot", testRoot) + "\n" + ArrayText("kBuiltInProductionRoot", productionRoot);
  product += "\n}  // namespace oxencrypt::detail\n";

  std::string keys =
      "// The test PKI's private keys. Made once by tests/peers/tools/MakeRootCertificates.cpp;\n"
      "// never edit by hand.\n"
      "#include \"tests/peers/keys/TestPkiKeys.h\"\n\n"
      "#include <cstdint>\n#include <stdexcept>\n\n"
      "namespace oxtest::keys {\n\nnamespace {\n\n";
  // The CA's key is made here only for its export; no certificate is made for it in this run.
  keys += ArrayText("kTestRoot", testKey->ExportKey()) + "\n" + ArrayText("kTestCA", NewKey()->ExportKey());
  std::string machineTable =
      "\nstruct KeyBytes {\n  const std::uint8_t* data;\n  std::size_t size;\n};\n\nconst KeyBytes kMachine[] = {\n";
  // Arrays go straight into the text while their rows collect in machineTable, which is appended
  // afterwards, since each row names an array that must already be defined. Index 0 gives the row
  // {kMachine0, sizeof kMachine0}; the size is stored because the pointer alone does not carry it.
  for (std::size_t i = 0; i < kMachineKeys; ++i) {
    const std::string name = "kMachine" + std::to_string(i);
    keys += "\n" + ArrayText(name, NewKey()->ExportKey());
    machineTable += "    {" + name + ", sizeof " + name + "},\n";
  }
  keys += machineTable + "};\n\n}  // namespace\n\n";
  // These accessors come after the unnamed namespace is closed, so other files can link to them
  // while the arrays stay private.
  keys +=
      "oxhelper::CByteArrayWrapper TestRootPrivateKey() { return {kTestRoot, sizeof kTestRoot}; }\n"
      "oxhelper::CByteArrayWrapper TestCAPrivateKey() { return {kTestCA, sizeof kTestCA}; }\n"
      "std::size_t TestMachineKeyCount() { return sizeof kMachine / sizeof kMachine[0]; }\n"
      "oxhelper::CByteArrayWrapper TestMachinePrivateKey(std::size_t index) {\n"
      "  if (index >= TestMachineKeyCount()) throw std::out_of_range(\"TestMachinePrivateKey\");\n"
      "  return {kMachine[index].data, kMachine[index].size};\n"
      "}\n\n}  // namespace oxtest::keys\n";

  // The keys are written only if the roots were. If the second write fails, the first file stays
  // and must be deleted before another run, which would otherwise stop at the check for existing
  // files.
  return WriteNew(productPath, product) && WriteNew(keysPath, keys) ? 0 : 1;
}
