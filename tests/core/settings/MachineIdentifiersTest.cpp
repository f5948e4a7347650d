/*
 * Checks how a device keeps its identifier: in a keychain entry per generation, and for generation
 * 1 also in a signed file that tells a copied installation from the device it came from.
 * Generation 0 replaces its kept identifier when a recorded MAC address no longer matches the
 * interface. Generation 1 compares the file with the current vendor identifier and adopts the
 * latter when a valid file names another device. The helper tests cover the hash and the file
 * format on their own; the fixture tests run over a temporary home directory and a set device
 * profile.
 */
#include "core/settings/MachineIdentifiers.h"

#include "core/runtime/Logging.h"
#include "core/settings/IdentifierFile.h"
#include "core/settings/LocalSignedFileHelper.h"
#include "platform/AppHome.h"
#include "platform/DeviceProfile.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace oxtest::machine_identifiers_test {

namespace fs = std::filesystem;
using namespace oxplatform;

namespace {

// kA plays the identifier kept from before and kB the one the device reports now, so a result
// shows at once which source won.
const std::wstring kA = L"11111111-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
const std::wstring kB = L"22222222-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
const std::wstring kClone = L"MachineIdentifiers: Cloned device detected, will use current Identifier";
const std::wstring kUseCurrent = L"MachineIdentifiers: Use current UniqueID now";

// Points home directory, vendor identifier and log level at known values and undoes this
// afterwards. The interface name, the profile and the log level outlive a test, so a new
// process-wide setting needs its reset in TearDown as well.
class MachineIdentifiersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("ox-machineids-" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    AppHome::SetRoot(m_dir);
    m_previousLevel = oxhelper::GetLogLevel();
    oxhelper::SetLogLevel(0);
    SetVendor(kB);
  }
  void TearDown() override {
    MachineIdentifiers::SetMACInterfaceName("");
    oxhelper::SetLogLevel(m_previousLevel);
    ResetDeviceProfile();
    AppHome::SetRoot({});
    fs::remove_all(m_dir);
  }

  // Starts from the default profile each time, so earlier profile changes are lost. nullopt
  // describes a device without a vendor identifier. The narrowing is exact for the ASCII
  // identifiers used here.
  static void SetVendor(std::optional<std::wstring> vendor) {
    DeviceProfile profile = DefaultDeviceProfile();
    profile.vendorIdentifier = vendor ? std::optional<std::string>(std::string(vendor->begin(), vendor->end()))
                                      : std::nullopt;
    SetDeviceProfile(profile);
  }
  // nullopt means that the entry is absent, which is not the same as an entry holding an empty
  // text.
  static std::optional<std::wstring> Kept(std::unique_ptr<KeychainEntry> entry) {
    const auto data = entry->copyDataFromKeychain();
    if (!data) return std::nullopt;
    return std::wstring(data->begin(), data->end());
  }
  static std::string FileText() {
    std::ifstream in(IdentifierFile::DefaultPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string& text) {
    std::ofstream(IdentifierFile::DefaultPath(), std::ios::binary) << text;
  }
  // Counts whole lines that equal the text, so a test can tell one warning from a repeated one; a
  // plain Contains could not.
  static std::size_t Count(const oxtest::LogCapture& log, const std::wstring& text) {
    std::size_t n = 0;
    for (const auto& [level, line] : log.Lines()) n += line == text;
    return n;
  }

  fs::path m_dir;
  int m_previousLevel = 0;
  MachineIdentifiers m_ids;
};

}  // namespace

TEST(LocalSignedFileHelperTest, HashOfTheIdentifier) {
  // HMAC-SHA256 under the built-in key, computed independently.
  EXPECT_EQ(LocalSignedFileHelper::hashForIdentifier(L"5A0C4D2E-7B19-4F53-9C61-0E8D2B7F4A36"),
            L"ssZyjPX1qokLJnZWoFDL6fN26xv6BlCqDQ4cReUdqBk=");
  for (const std::wstring& id : {std::wstring(), kA, std::wstring(L"\u00e4\u4e2d")}) {
    const std::wstring hash = LocalSignedFileHelper::hashForIdentifier(id);
    // An HMAC-SHA256 is 32 bytes, and Base64 turns 32 bytes into 44 characters with one "=" at the
    // end.
    EXPECT_EQ(hash.size(), 44u);
    EXPECT_EQ(hash.back(), L'=');
    EXPECT_TRUE(LocalSignedFileHelper::localIdentifierValid(hash, id));
    // White space inside the Base64 text is skipped.
    EXPECT_TRUE(LocalSignedFileHelper::localIdentifierValid(hash.substr(0, 10) + L" \t" + hash.substr(10), id));
    EXPECT_FALSE(LocalSignedFileHelper::localIdentifierValid(hash, id + L"x"));
    // 40 Base64 characters decode to 30 bytes, two short of a full hash. A matching beginning is
    // not enough.
    EXPECT_FALSE(LocalSignedFileHelper::localIdentifierValid(hash.substr(0, 40), id));
  }
  EXPECT_FALSE(LocalSignedFileHelper::localIdentifierValid(L"", kA));
  // Only the bytes before a zero count.
  EXPECT_EQ(LocalSignedFileHelper::hashForIdentifier(kA + std::wstring(1, L'\0') + L"tail"),
            LocalSignedFileHelper::hashForIdentifier(kA));
}

TEST(IdentifierFileTest, FormAndParse) {
  const std::string text = IdentifierFile::Format(kA);
  // The file holds the identifier, one "\n" and the hash, with no line break at the end. The hash
  // is taken from behind that single break.
  const std::string hash(text.begin() + text.find('\n') + 1, text.end());
  EXPECT_EQ(text.substr(0, text.find('\n')), std::string(kA.begin(), kA.end()));
  EXPECT_EQ(hash.size(), 44u);
  EXPECT_NE(hash.back(), '\n');
  EXPECT_EQ(IdentifierFile::Parse(text.data(), text.size()), kA);
  // A UTF-8 byte order mark is accepted and skipped; its three bytes are added to the length. The
  // temporary string lives to the end of the whole expression, so data() stays valid during the
  // call.
  EXPECT_EQ(IdentifierFile::Parse(("\xEF\xBB\xBF" + text).data(), text.size() + 3), kA);

  // Parse wants exactly two parts and a hash that fits the identifier. An extra break at the end
  // adds an empty third part, and "\r\n" puts an empty one in the middle, so a file saved with
  // Windows line ends is refused.
  const std::string bad[] = {
      "",
      text + "\n",                                            // three parts
      std::string(kA.begin(), kA.end()) + "\r\n" + hash,      // "\r" and "\n" both split
      std::string(kA.begin(), kA.end()) + "x\n" + hash,       // other identifier
      std::string(kA.begin(), kA.end()) + "\n" + hash.substr(1),
      "\xff\xfe" + text,                                      // no UTF-8
      text + std::string(IdentifierFile::kMaxFileSize, ' '),  // too large
  };
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    EXPECT_EQ(IdentifierFile::Parse(bad[i].data(), bad[i].size()), std::nullopt) << i;
  }
  // A line separator ends a line as "\n" does.
  const std::string separated = std::string(kA.begin(), kA.end()) + "\xE2\x80\xA8" + hash;
  // The three bytes are U+2028 in UTF-8. One separator gives two parts, so this form is accepted.
  EXPECT_EQ(IdentifierFile::Parse(separated.data(), separated.size()), kA);
}

TEST_F(MachineIdentifiersTest, MACAddressOfAnInterface) {
  oxtest::LogCapture log;
  MachineIdentifiers::SetMACInterfaceName("ox-no-such-if0");
  EXPECT_EQ(m_ids.macAddressFromSystem(), std::nullopt);
  EXPECT_TRUE(log.Contains(L"Error retrieving Mac Address: if_nametoindex failure", 300));
  // The loopback interface reports zeros as its address, which gives the tests a readable
  // interface with a known result.
  MachineIdentifiers::SetMACInterfaceName("lo");
  EXPECT_EQ(m_ids.macAddressFromSystem(), std::optional<std::wstring>(L"00:00:00:00:00:00"));
  MachineIdentifiers::SetMACInterfaceName("");
  // An empty name selects the default interface again, which is what TearDown relies on.
  EXPECT_EQ(MachineIdentifiers::MACInterfaceName(), "en0");
}

TEST_F(MachineIdentifiersTest, GenerationZeroKeepsItsIdentifierUntilTheMACChanges) {
  MachineIdentifiers::SetMACInterfaceName("lo");
  // None kept: the current vendor identifier is adopted and kept.
  {
    oxtest::LogCapture log;
    // At this point neither an identifier nor a MAC is kept, so the vendor identifier is adopted.
    EXPECT_EQ(m_ids.savedIdentifierForV0(), kB);
    EXPECT_TRUE(log.Contains(kUseCurrent, 100));
  }
  EXPECT_EQ(Kept(m_ids.uuidKeychainEntry()), kB);
  m_ids.uuidKeychainEntry()->writeStringToKeychain(kA);
  EXPECT_EQ(m_ids.savedIdentifierForV0(), kA);

  // A kept MAC equal to the interface's: unchanged.
  m_ids.macKeychainEntry()->writeStringToKeychain(L"00:00:00:00:00:00");
  EXPECT_EQ(m_ids.savedIdentifierForV0(), kA);
  // An interface that cannot be read is no change: the kept identifier stays.
  m_ids.macKeychainEntry()->writeStringToKeychain(L"AA:BB:CC:DD:EE:FF");
  // A failed read must not count as a different address, or a passing failure would give the
  // device a new identifier.
  MachineIdentifiers::SetMACInterfaceName("ox-no-such-if0");
  EXPECT_EQ(m_ids.savedIdentifierForV0(), kA);
  EXPECT_EQ(Kept(m_ids.uuidKeychainEntry()), kA);
  // A kept MAC that differs from the interface's: the current identifier wins.
  MachineIdentifiers::SetMACInterfaceName("lo");
  // The kept AA:BB:CC:DD:EE:FF now meets the loopback's zeros. That is a real difference, so kB
  // replaces kA in the result and in the keychain.
  EXPECT_EQ(m_ids.savedIdentifierForV0(), kB);
  EXPECT_EQ(Kept(m_ids.uuidKeychainEntry()), kB);
  // The MAC entry itself is never written.
  EXPECT_EQ(Kept(m_ids.macKeychainEntry()), L"AA:BB:CC:DD:EE:FF");

  // Without a vendor identifier nothing is adopted.
  SetVendor(std::nullopt);
  m_ids.uuidKeychainEntry()->removeFromKeychain();
  // The result is an empty text and the entry stays absent, so a later start with a vendor
  // identifier can still adopt one.
  EXPECT_EQ(oxhelper::GetSavedIdentifierForV0(), L"");
  EXPECT_EQ(Kept(m_ids.uuidKeychainEntry()), std::nullopt);
}

TEST_F(MachineIdentifiersTest, GenerationOneAdoptsAndSignsTheCurrentIdentifier) {
  EXPECT_FALSE(fs::exists(IdentifierFile::DefaultPath()));
  EXPECT_EQ(m_ids.savedIdentifierForV1(), kB);
  EXPECT_EQ(Kept(m_ids.uuidKeychainEntryV1()), kB);
  // The file is signed for the identifier the device reports now, which is what a later start
  // compares against.
  EXPECT_EQ(FileText(), IdentifierFile::Format(kB));
  EXPECT_EQ(fs::path(IdentifierFile::DefaultPath()).parent_path(), AppHome::Library());
}

TEST_F(MachineIdentifiersTest, ACopiedInstallationTakesTheCurrentIdentifierOnce) {
  m_ids.uuidKeychainEntryV1()->writeStringToKeychain(kA);
  // The keychain entry and the file both name kA and the signature is valid, yet the device
  // reports kB. This is what a copy restored to another device looks like.
  WriteFile(IdentifierFile::Format(kA));
  oxtest::LogCapture log;
  EXPECT_EQ(m_ids.savedIdentifierForV1(), kB);
  EXPECT_EQ(Kept(m_ids.uuidKeychainEntryV1()), kB);
  EXPECT_EQ(FileText(), IdentifierFile::Format(kB));
  // The first call rewrote the file for kB, so the second finds a match and the warning is logged
  // once in total.
  EXPECT_EQ(m_ids.savedIdentifierForV1(), kB);
  EXPECT_EQ(Count(log, kClone), 1u);
}

TEST_F(MachineIdentifiersTest, AValidFileForThisDeviceChangesNothing) {
  m_ids.uuidKeychainEntryV1()->writeStringToKeychain(kA);
  // The file names kB while the keychain holds kA. That is a normal state, because the file is
  // checked against the vendor identifier and not against the kept one.
  WriteFile(IdentifierFile::Format(kB));
  const auto before = fs::last_write_time(IdentifierFile::DefaultPath());
  oxtest::LogCapture log;
  EXPECT_EQ(m_ids.savedIdentifierForV1(), kA);
  EXPECT_EQ(Kept(m_ids.uuidKeychainEntryV1()), kA);
  // An unchanged write time shows that a matching file is not written again.
  EXPECT_EQ(fs::last_write_time(IdentifierFile::DefaultPath()), before);
  EXPECT_EQ(Count(log, kClone), 0u);
}

TEST_F(MachineIdentifiersTest, DamagedFilesAreRewrittenAndTheKeptIdentifierStays) {
  const std::string a(kA.begin(), kA.end());
  // None of these parses: three parts, a hash of the right length that does not fit, zero bytes,
  // and an empty file. An unreadable file says nothing about another device, so it must not
  // trigger the clone path.
  const std::string cases[] = {
      IdentifierFile::Format(kA) + "\nthird",
      a + "\n" + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
      std::string("\0\0\0", 3),
      "",
  };
  for (const std::string& text : cases) {
    // The entry and the file are set again for each text, since the previous pass has rewritten
    // the file.
    m_ids.uuidKeychainEntryV1()->writeStringToKeychain(kA);
    WriteFile(text);
    oxtest::LogCapture log;
    EXPECT_EQ(m_ids.savedIdentifierForV1(), kA);
    // The file is renewed for the reported kB even though the kept identifier stays kA, the same
    // pair that AValidFileForThisDeviceChangesNothing starts from.
    EXPECT_EQ(FileText(), IdentifierFile::Format(kB));
    EXPECT_EQ(Count(log, kClone), 0u);
  }
}

}  // namespace oxtest::machine_identifiers_test
