// The partner's key file: the first run makes and stores the key pairs, the
// next reads the same ones; a file that holds no two key pairs is refused
// with its name, never replaced.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/partner/PartnerKeyFile.h"

namespace oxtest::peers {

namespace {

// OX_HOME must be set: getenv() returns null otherwise, and no path can be made from that.
std::filesystem::path TestHome() { return std::filesystem::path(std::getenv("OX_HOME")); }

std::vector<char> Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first call must find no file, or it would read keys instead of making them.
TEST(PartnerKeyFileTest, TheFirstRunStoresTheKeysAndTheNextReadsTheSame) {
  const std::filesystem::path file = TestHome() / "partner.keys";
  std::string error;
  const std::optional<PartnerKeys> made = PartnerKeyFile(file).LoadOrMake(error);
  ASSERT_TRUE(made) << error;
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "private keys: the owner's only";
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));

  const std::optional<PartnerKeys> read = PartnerKeyFile(file).LoadOrMake(error);
  ASSERT_TRUE(read) << error;
  // Load() builds the blobs anew from the stored private keys, so equal blobs show that the public
  // halves came back unchanged.
  EXPECT_EQ(read->exchange.blob, made->exchange.blob);
  EXPECT_EQ(read->signature.blob, made->signature.blob);
  EXPECT_NE(read->exchange.blob, read->signature.blob);
  // The blobs tell the exchange key from the signature key.
  EXPECT_NE(read->exchange.blob[5], read->signature.blob[5]);
  // The blob has only the public half; the private exponent is compared on its own.
  EXPECT_EQ(read->exchange.privateKey.GetPrivateExponent(), made->exchange.privateKey.GetPrivateExponent());
}

// Most cases are cut or altered from one good file, so that each has a single thing wrong with it.
TEST(PartnerKeyFileTest, AFileWithoutTwoKeyPairsIsRefusedAndKept) {
  const std::filesystem::path stored = TestHome() / "stored.keys";
  std::string error;
  ASSERT_TRUE(PartnerKeyFile(stored).LoadOrMake(error)) << error;
  const std::vector<char> good = Contents(stored);
  ASSERT_GT(good.size(), 8u);

  struct Case {
    const char* name;
    std::vector<char> bytes;
  };
  std::vector<char> flipped = good;
  // A quarter of the way in lies inside the first key, not in a length: with two keys of 1218
  // bytes the file has 2444, and byte 611 falls within the first DER at 4 to 1221. The lengths
  // stay right, so only the check of the key itself can refuse it.
  flipped[good.size() / 4] ^= 0x40;
  std::vector<char> trailing = good;
  trailing.push_back('x');
  // Little-endian 0x7FFFFFFF: 2147483647 bytes announced, one present.
  const std::vector<char> hugeLength = {'\xff', '\xff', '\xff', '\x7f', '0'};
  const Case cases[] = {
      {"empty", {}},
      {"text", {'k', 'e', 'y', 's', '\n'}},
      {"one pair only", std::vector<char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"cut short", std::vector<char>(good.begin(), good.end() - 1)},
      {"a byte more", trailing},
      {"a length past the end", hugeLength},
      {"a changed key", flipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = TestHome() / "bad.keys";
    {
      // The inner block closes the stream, so the bytes are in the file before it is loaded.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    error.clear();
    EXPECT_FALSE(PartnerKeyFile(file).LoadOrMake(error));
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_EQ(Contents(file), c.bytes) << "the file is left as it was";
  }

  // A missing folder counts as a plain absence, not as a lookup error, so keys are made first and
  // it is opening the new file that fails.
  const std::filesystem::path unwritable = TestHome() / "missing-folder" / "partner.keys";
  error.clear();
  EXPECT_FALSE(PartnerKeyFile(unwritable).LoadOrMake(error));
  EXPECT_NE(error.find("cannot be stored"), std::string::npos) << error;
}

}  // namespace

}  // namespace oxtest::peers
