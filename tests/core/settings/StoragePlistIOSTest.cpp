/*
 * Tests the property list storage on real files below a scratch home directory. A setter changes
 * the dictionary in memory and writes the file at once; if the write fails it throws, though the
 * change can stay in memory for a later attempt. Names with backslashes become nested
 * dictionaries. Results are read back through a fresh object and, where the tools are installed,
 * through Python's plistlib or openssl, so that the file format and the cipher are judged by an
 * independent reader. The home root is process-wide, so it must be set before a storage is
 * created.
 */
#include "core/settings/StoragePlistIOS.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/settings/SettingsStorageFactory.h"
#include "platform/AppHome.h"
#include "platform/Preferences.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include "tests/support/RequiredTool.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace oxtest::storage_plist_ios_test {

namespace fs = std::filesystem;
using oxhelper::ByteArrayTuple;
using oxhelper::StoragePlistIOS;

namespace {

bool HaveTool(const std::string& tool) { return oxtest::ToolOnPath(tool); }

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  // The loop variable has to be unsigned: as a negative char, 0xff would give a negative index
  // after the shift. Here 0xff gives 15 and 15, so "ff".
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

ByteArrayTuple Bytes(std::string_view text) { return oxhelper::MakeByteArrayTuple(text); }
// The copy goes by length, not up to a terminator, so embedded zero bytes survive.
std::string Text(const ByteArrayTuple& bytes) { return std::string(oxhelper::ByteArrayView(bytes)); }

class StoragePlistIOSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The process ID and the counter keep parallel runs and successive tests apart. The removal
    // below clears what an earlier process with the same ID may have left.
    m_home = fs::temp_directory_path() / ("ox-storage-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(m_home);
    oxplatform::AppHome::SetRoot(m_home);
    // Level 100 lets through the lines of level 300 and 400 that the tests look for.
    oxhelper::SetLogLevel(100);
  }
  void TearDown() override {
    oxplatform::AppHome::SetRoot({});
    fs::remove_all(m_home);
  }
  fs::path File() const {
    return oxplatform::AppHome::Preferences() / (StoragePlistIOS::DomainIdentifier() + ".plist");
  }
  // Python's reading of the file: prints the expression over the loaded dictionary d.
  std::string Python(const std::string& expression) const {
    // The expression ends up inside a double-quoted shell argument, so it must use single quotes
    // only. Python's error output is merged in, so a failed reading shows up in the comparison.
    return ToolOutput("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(" +
                      expression + ")\" '" + File().string() + "' 2>&1");
  }
  void WriteFile(const std::string& text) const {
    // No storage may have run yet, so the directory might not exist.
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary) << text;
  }

  fs::path m_home;
};

TEST_F(StoragePlistIOSTest, PlainValuesRoundTripAndWrongKindsReadAsAbsent) {
  StoragePlistIOS storage;
  storage.SetInt(L"Int", -7);
  storage.SetInt64(L"Int64", 0x1234567890LL);
  storage.SetInt64(L"Negative64", -0x1234567890LL);
  storage.SetDouble(L"Double", 2.5);
  storage.SetString(L"String", L"gr\u00fc\u00df \U0001F600");
  // The length is given explicitly because the data starts with a zero byte, at which a plain
  // literal conversion would stop.
  storage.SetByteArray(L"Bytes", Bytes(std::string("\0\x01\xff", 3)));
  storage.SetStringVector(L"Strings", {L"a", L"", L"\u00e9"});
  storage.SetIntVector(L"Ints", {1, -2, 2147483647});
  storage.SetInt64Vector(L"Int64s", {-1, 0x100000000LL});
  storage.SetBoolVector(L"Bools", {true, false, true});
  storage.SetByteArrayVector(L"ByteArrays", {Bytes("x"), Bytes("")});

  // A fresh object reads what the file holds.
  StoragePlistIOS reread;
  EXPECT_EQ(reread.GetInt(L"Int"), -7);
  EXPECT_EQ(reread.GetInt64(L"Int64"), 0x1234567890LL);
  EXPECT_EQ(reread.GetInt64(L"Negative64"), -0x1234567890LL);
  EXPECT_EQ(reread.GetDouble(L"Double"), 2.5);
  EXPECT_EQ(reread.GetString(L"String"), L"gr\u00fc\u00df \U0001F600");
  EXPECT_EQ(Text(*reread.GetByteArray(L"Bytes")), std::string("\0\x01\xff", 3));
  EXPECT_EQ(reread.GetStringVector(L"Strings"), (std::vector<std::wstring>{L"a", L"", L"\u00e9"}));
  EXPECT_EQ(reread.GetIntVector(L"Ints"), (std::vector<std::int32_t>{1, -2, 2147483647}));
  EXPECT_EQ(reread.GetInt64Vector(L"Int64s"), (std::vector<std::int64_t>{-1, 0x100000000LL}));
  EXPECT_EQ(reread.GetBoolVector(L"Bools"), (std::vector<bool>{true, false, true}));
  auto arrays = reread.GetByteArrayVector(L"ByteArrays");
  ASSERT_TRUE(arrays);
  ASSERT_EQ(arrays->size(), 2u);
  EXPECT_EQ(Text((*arrays)[0]), "x");
  EXPECT_EQ((*arrays)[1].first, 0u);

  // A number that does not fit, and values of another kind, read as absent.
  EXPECT_FALSE(reread.GetInt(L"Int64"));
  EXPECT_FALSE(reread.GetInt(L"String"));
  EXPECT_FALSE(reread.GetString(L"Int"));
  EXPECT_FALSE(reread.GetByteArray(L"Strings"));
  EXPECT_FALSE(reread.GetIntVector(L"Int"));
  EXPECT_FALSE(reread.GetInt(L"Missing"));
  // "Int" holds a number, not a dictionary, so nothing can be found below it.
  EXPECT_FALSE(reread.GetInt(L"Int\\Below"));
  // An integer may be read as a double, unlike the mismatched kinds above.
  EXPECT_EQ(reread.GetDouble(L"Int"), -7.0);

  EXPECT_TRUE(reread.HasValue(L"Bools"));
  EXPECT_TRUE(reread.DeleteValue(L"Bools"));
  EXPECT_FALSE(reread.HasValue(L"Bools"));
  EXPECT_TRUE(reread.IsOpen());
  EXPECT_EQ(reread.GetScope(), 2);

  if (!HaveTool("python3")) GTEST_SKIP() << "python3 not found; the file was not checked with plistlib";
  // 0x1234567890 is 78187493520, which is beyond 32 bits and so also explains why GetInt refuses
  // "Int64". Python prints the bytes in escaped form, hence the doubled backslashes in the
  // expected text.
  EXPECT_EQ(Python("d['Int'], d['Int64'], d['Negative64'], d['Double'], d['Ints'], d['Bytes']"),
            "-7 78187493520 -78187493520 2.5 [1, -2, 2147483647] b'\\x00\\x01\\xff'\n");
}

TEST_F(StoragePlistIOSTest, PathNamesAreNestedDictionariesAndEmptyOnesArePruned) {
  StoragePlistIOS storage;
  storage.SetString(L"A", L"plain");  // replaced by the dictionary of the path below
  storage.SetInt(L"A\\B\\C", 42);
  // This joins the dictionary that the previous line made for A, and B must survive beside it.
  storage.SetString(L"A\\D", L"d");
  EXPECT_EQ(storage.GetInt(L"A\\B\\C"), 42);
  // A still exists, but as a dictionary, so it no longer reads as a string.
  EXPECT_FALSE(storage.GetString(L"A"));
  EXPECT_FALSE(storage.HasValue(L"A\\X\\C"));

  if (HaveTool("python3")) {
    EXPECT_EQ(Python("d['A']['B']['C'], d['A']['D']"), "42 d\n");
  } else {
    std::cout << "python3 not found; the nested file was not checked with plistlib\n";
  }

  // Deleting below a first component that holds no dictionary leaves it alone.
  storage.SetString(L"Flat", L"keep");
  storage.DeleteValue(L"Flat\\X");
  EXPECT_EQ(storage.GetString(L"Flat"), L"keep");

  // Without D, dictionary A still holds B and stays. Removing C then empties B, whose removal
  // empties A, so both disappear.
  storage.DeleteValue(L"A\\D");
  EXPECT_TRUE(storage.HasValue(L"A"));
  storage.DeleteValue(L"A\\B\\C");
  EXPECT_FALSE(storage.HasValue(L"A"));
  // A fresh object shows that the pruning reached the file and not just the memory of the first
  // one.
  StoragePlistIOS reread;
  EXPECT_FALSE(reread.HasValue(L"A"));
  EXPECT_EQ(reread.GetDomain()->CopyKeyList(), std::vector<std::string>{"Flat"});
}

TEST_F(StoragePlistIOSTest, FlatKeysWithBackslashAreMigratedAtConstruction) {
  WriteFile(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>AccessControl\\AC_Server_AccessControlType</key><integer>3</integer>"
      "<key>Plain</key><string>p</string>"
      "</dict></plist>\n");
  // The file has to be in place by now, because the constructor does the migration.
  StoragePlistIOS storage;
  // The getter takes the name as a path, so it finds the value only once the flat key has become a
  // nested entry.
  EXPECT_EQ(storage.GetInt(L"AccessControl\\AC_Server_AccessControlType"), 3);
  EXPECT_EQ(storage.GetString(L"Plain"), L"p");
  EXPECT_EQ(storage.GetDomain()->CopyKeyList(), (std::vector<std::string>{"AccessControl", "Plain"}));
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 not found; the migrated file was not checked with plistlib";
  EXPECT_EQ(Python("d['AccessControl']['AC_Server_AccessControlType'], sorted(d)"),
            "3 ['AccessControl', 'Plain']\n");
}

TEST_F(StoragePlistIOSTest, EncryptedValuesRoundTripWithTheirStoredSizes) {
  StoragePlistIOS storage;
  // Legacy cipher: 3 characters + terminator = 16 bytes, no further padding.
  storage.SaveEncryptedString(L"Legacy", L"abc", 0, 136);
  // The size follows from a four-byte wchar_t: 4 units of 4 bytes are 16, exactly one cipher
  // block.
  EXPECT_EQ(storage.GetByteArray(L"Legacy")->first, 16u);
  EXPECT_EQ(storage.LoadEncryptedString(L"Legacy", 0, 136), L"abc");
  // Key from the name: IV + data + a whole block of padding.
  storage.SaveEncryptedByteArray(L"Named", Bytes("0123456789abcdef"), 0, 288);
  // The data fills its block exactly, so the sum is 16 + 16 + 16 = 48.
  EXPECT_EQ(storage.GetByteArray(L"Named")->first, 48u);
  EXPECT_EQ(Text(*storage.LoadEncryptedByteArray(L"Named", 0, 288)), "0123456789abcdef");
  // The name is the key: the same bytes under another name do not decrypt to the plaintext.
  storage.SetByteArray(L"Other", *storage.GetByteArray(L"Named"));
  auto other = storage.LoadEncryptedByteArray(L"Other", 0, 288);
  // Decrypting with the wrong key may fail on the padding or may by chance yield other bytes, so
  // both results are accepted.
  EXPECT_TRUE(!other || Text(*other) != "0123456789abcdef");

  storage.SaveEncryptedString(L"S\\Named", L"secret \u00e4", 0, 264);
  EXPECT_EQ(storage.LoadEncryptedString(L"S\\Named", 0, 264), L"secret \u00e4");
  // An empty string must come back as present and empty, unlike the missing name at the end of the
  // test, which reads as absent.
  storage.SaveEncryptedString(L"Empty", L"", 0, 264);
  EXPECT_EQ(storage.LoadEncryptedString(L"Empty", 0, 264), L"");

  // Runs the same vector through both ciphers. The two numbers differ as 136 and 264 do for a
  // single string: 194 is 128 + 66 and 322 is 256 + 66.
  for (std::uint32_t type : {194u, 322u}) {
    storage.SaveEncryptedIntVector(L"Ints", {5, -6, 7}, 0, type);
    EXPECT_EQ(storage.LoadCryptedIntVector(L"Ints", 0, type), (std::vector<std::int32_t>{5, -6, 7})) << type;
  }
  for (std::uint32_t type : {200u, 328u}) {
    storage.SaveEncryptedStringVector(L"Strings", {L"one", L"", L"\U0001F600x"}, 0, type);
    // The elements are encrypted one by one, so the raw value is a vector of three byte arrays,
    // the empty string included.
    EXPECT_EQ(storage.GetByteArrayVector(L"Strings")->size(), 3u);
    // The legacy padding does not end up in the strings.
    EXPECT_EQ(storage.LoadCryptedStringVector(L"Strings", 0, type),
              (std::vector<std::wstring>{L"one", L"", L"\U0001F600x"}))
        << type;
  }
  EXPECT_FALSE(storage.LoadEncryptedString(L"Missing", 0, 264));
}

TEST_F(StoragePlistIOSTest, NamedCipherIsAes256CbcUnderTheSha256OfTheName) {
  if (!HaveTool("openssl")) GTEST_SKIP() << "openssl not found";
  StoragePlistIOS storage;
  const std::wstring name = L"Key\\Pass";
  storage.SaveEncryptedByteArray(name, Bytes("0123456789ABCDEF"), 0, 288);
  const std::string stored = Text(*storage.GetByteArray(name));
  ASSERT_EQ(stored.size(), 48u);

  // The key is derived from the whole name, backslash included, and not from its last component.
  const std::string key = Text(static_cast<ByteArrayTuple>(oxhelper::CStorageEncrypted::KeyFromName(name)));
  // The key is SHA-256 over the name as 32-bit little-endian units.
  std::string units;
  // Three zero bytes after the character are enough because the name is plain ASCII: 'K' becomes
  // 4b 00 00 00.
  for (wchar_t c : name) units += std::string{static_cast<char>(c), '\0', '\0', '\0'};
  const fs::path unitsFile = m_home / "units.bin";
  std::ofstream(unitsFile, std::ios::binary) << units;
  // The openssl output carries a label before the digest, so the key is searched for instead of
  // compared with the whole line.
  EXPECT_NE(ToolOutput("openssl dgst -sha256 -hex '" + unitsFile.string() + "'").find(Hex(key)), std::string::npos);

  const fs::path ciphertext = m_home / "ciphertext.bin";
  // The first 16 bytes are the IV, which openssl takes as a separate argument. The remaining 32
  // are the ciphertext.
  std::ofstream(ciphertext, std::ios::binary) << stored.substr(16);
  // openssl strips the padding itself, so getting exactly the 16 characters back also confirms the
  // padding scheme.
  EXPECT_EQ(ToolOutput("openssl enc -d -aes-256-cbc -K " + Hex(key) + " -iv " + Hex(stored.substr(0, 16)) +
                       " -in '" + ciphertext.string() + "'"),
            "0123456789ABCDEF");
}

TEST_F(StoragePlistIOSTest, DamagedEncryptedItemsReadAsAbsentWithTheirLogLines) {
  StoragePlistIOS storage;
  oxtest::LogCapture log;
  // 20 is not a multiple of the 16-byte block, so either cipher must refuse the item for its
  // length.
  storage.SetByteArray(L"Twenty", Bytes(std::string(20, 'x')));
  for (std::uint32_t type : {160u, 288u}) {
    log.Clear();
    EXPECT_FALSE(storage.LoadEncryptedByteArray(L"Twenty", 0, type));
    EXPECT_TRUE(log.Contains(L"CStorageEncrypted::LoadCryptedByteArray: DecryptByteArray() exception: "
                             L"CStorageEncrypted::LoadCryptedByteArray(): invalid length",
                             300))
        << type;
  }

  // A count that claims more elements than the plaintext holds.
  std::string plaintext("\x05\x00\x00\x00\x01\x00\x00\x00", 8);
  // The plaintext is encrypted properly under its own name, so decryption succeeds and only the
  // count check can fail: 5 elements need 20 bytes, but 4 follow the count.
  storage.SetByteArray(L"Claims", static_cast<ByteArrayTuple>(storage.EncryptByteArray(
                                      L"Claims", oxhelper::CByteArrayWrapper(plaintext.data(), plaintext.size()), 322)));
  log.Clear();
  EXPECT_FALSE(storage.LoadCryptedIntVector(L"Claims", 0, 322));
  EXPECT_TRUE(log.Contains(L"CStorageEncrypted::LoadCryptedIntVector(): inconsistent data", 300));

  // A string vector with one bad element reads as present and empty.
  storage.SetByteArrayVector(L"Vector", {Bytes(std::string(20, 'y'))});
  log.Clear();
  auto strings = storage.LoadCryptedStringVector(L"Vector", 0, 328);
  ASSERT_TRUE(strings);
  EXPECT_TRUE(strings->empty());
  EXPECT_TRUE(log.Contains(L"CStorageEncrypted::LoadCryptedStringVector(): DecryptByteArray(): ", 300));

  // Nothing is logged when the configured level is above 300.
  oxhelper::SetLogLevel(400);
  log.Clear();
  // The load fails as before; only its line of level 300 is held back by the limit of 400.
  EXPECT_FALSE(storage.LoadEncryptedByteArray(L"Twenty", 0, 288));
  EXPECT_FALSE(log.Contains(L"invalid length"));
}

TEST_F(StoragePlistIOSTest, FailedSynchronizeThrowsAndTheChangeIsWrittenLater) {
  StoragePlistIOS storage;
  // Gives the file one saved key, so that the failed deletion below has something to lose.
  storage.SetInt(L"Before", 1);
  // A directory in the file's place makes the rename fail (also for root).
  fs::remove(File());
  // The file had to be removed first, since no directory can be created where a regular file
  // stands.
  fs::create_directories(File() / "blocker");

  EXPECT_THROW(storage.SetInt(L"Group\\Value", 5), oxhelper::CException);
  EXPECT_THROW(storage.DeleteValue(L"Before"), oxhelper::CException);
  // Synchronize reports the failure through its result, while the setters and DeleteValue throw.
  EXPECT_FALSE(storage.Synchronize());
  // The unsaved changes stay visible.
  EXPECT_EQ(storage.GetInt(L"Group\\Value"), 5);
  EXPECT_FALSE(storage.HasValue(L"Before"));

  fs::remove_all(File());
  // With the obstacle gone, one call writes both waiting changes, the new value and the deletion.
  EXPECT_TRUE(storage.Synchronize());
  EXPECT_FALSE(storage.GetDomain()->HasPendingChanges());
  // A separate domain object on a copy of the file cannot draw on the storage's memory, so its key
  // list shows what was really written.
  auto onDisk = oxplatform::PreferencesDomain::ForFile(m_home / "copy.plist");
  fs::copy_file(File(), m_home / "copy.plist");
  EXPECT_TRUE(onDisk->Synchronize());
  EXPECT_EQ(onDisk->CopyKeyList(), std::vector<std::string>{"Group"});
  // The temporary file of the failed renames must not be left behind.
  EXPECT_FALSE(fs::exists(File().string() + ".tmp-" + std::to_string(getpid())));
}

TEST_F(StoragePlistIOSTest, NoRefusedWriteOrDamagedFileCostsTheOtherKeys) {
  StoragePlistIOS storage;
  oxtest::LogCapture log;
  // These four keys, together with "After" written in the loop, must survive every case below, in
  // memory and on disk.
  storage.SetString(L"DeviceKey", L"device");
  storage.SetInt(L"ClientID", 123456789);
  storage.SaveEncryptedString(L"Password", L"secret", 0, 264);
  storage.SetInt(L"Group\\Nested", 5);

  std::wstring deepPath = L"Deep";
  // "Deep" plus P1 to P69 makes 70 components.
  for (int i = 1; i < 70; ++i) deepPath += L"\\P" + std::to_wstring(i);
  // A step either provokes a refused write or spoils the file behind the storage's back. The flag
  // decides what the next write is expected to do.
  const struct {
    const char* what;
    std::function<void()> step;
    bool damagesTheFile;
  } cases[] = {
      {"a byte array larger than the reader takes",
       [&] { EXPECT_THROW(storage.SetByteArray(L"Huge", Bytes(std::string(800 * 1024, 'x'))), oxhelper::CException); },
       false},
      {"a path of 70 components", [&] { EXPECT_THROW(storage.SetInt(deepPath, 1), oxhelper::CException); }, false},
      {"a string XML cannot hold",
       [&] { EXPECT_THROW(storage.SetString(L"Control", L"a\x01z"), oxhelper::CException); }, false},
      // A lone surrogate is refused like any other text XML cannot hold, not
      // stored as "ab" (nor read back under the name without it).
      {"a lone surrogate",
       [&] {
         const std::wstring lone{L'a', static_cast<wchar_t>(0xD800), L'b'};
         EXPECT_THROW(storage.SetString(L"Lone", lone), oxhelper::CException);
         EXPECT_THROW(storage.SetStringVector(L"Lone", {L"x", lone}), oxhelper::CException);
         EXPECT_THROW(storage.SetInt(lone, 1), oxhelper::CException);
         EXPECT_THROW(storage.SaveEncryptedStringVector(L"Lone", {lone}, 0, 264), oxhelper::CException);
         // "ab" is what would be left if the surrogate were silently dropped. With that key
         // present, a lookup under the bad name must still find nothing.
         storage.SetInt(L"ab", 7);
         EXPECT_EQ(storage.GetInt(lone), std::nullopt);
         // Removed again because the key list checked after each step must hold exactly five
         // names.
         storage.DeleteValue(L"ab");
       },
       false},
      {"a damaged byte",
       [&] {
         std::ifstream in(File(), std::ios::binary);
         std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         // Offset 3 from the '>' is the "v" of "device". The byte 0xFF never occurs in valid
         // UTF-8, so the whole file becomes unreadable.
         text[text.find(">device<") + 3] = '\xFF';
         WriteFile(text);
       },
       true},
      {"a binary property list",
       [&] {
         // This list is well formed, but the storage does not accept the binary form and must
         // handle it like a damaged file, without taking over its key "Other".
         oxplatform::PlistPtr other(plist_new_dict());
         plist_dict_set_item(other.get(), "Other", plist_new_bool(1));
         char* bytes = nullptr;
         uint32_t length = 0;
         plist_to_bin(other.get(), &bytes, &length);
         // Copied by length, as the binary form contains zero bytes, and before the library's
         // buffer is released.
         WriteFile(std::string(bytes, length));
         plist_to_bin_free(bytes);
       },
       true},
  };
  int after = 0;
  for (const auto& entry : cases) {
    log.Clear();
    entry.step();
    // One more write.
    if (entry.damagesTheFile) {
      // The write that meets the spoiled file throws, yet its value is kept in memory and the file
      // is whole again afterwards. The counter is raised before the call, so it matches the kept
      // value despite the exception.
      EXPECT_THROW(storage.SetInt(L"After", ++after), oxhelper::CException) << entry.what;
      EXPECT_TRUE(log.Contains(L"cannot be parsed", 400)) << entry.what;
      EXPECT_TRUE(log.Contains(L"moved aside", 400)) << entry.what;
    } else {
      storage.SetInt(L"After", ++after);
      // The log was cleared before the step, so this covers both the refused write and the good
      // one after it.
      EXPECT_TRUE(log.Lines().empty()) << entry.what;
    }
    // In memory...
    EXPECT_EQ(storage.GetString(L"DeviceKey"), L"device") << entry.what;
    EXPECT_EQ(storage.GetInt(L"ClientID"), 123456789) << entry.what;
    EXPECT_EQ(storage.LoadEncryptedString(L"Password", 0, 264), L"secret") << entry.what;
    EXPECT_EQ(storage.GetInt(L"Group\\Nested"), 5) << entry.what;
    EXPECT_EQ(storage.GetInt(L"After"), after) << entry.what;
    EXPECT_EQ(storage.GetDomain()->CopyKeyList(),
              (std::vector<std::string>{"After", "ClientID", "DeviceKey", "Group", "Password"}))
        << entry.what;
    // ... and on disk.
    std::ifstream in(File(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    oxplatform::PlistPtr onDisk = oxplatform::ParsePreferencesPlist(text.data(), text.size());
    ASSERT_TRUE(onDisk) << entry.what;
    for (const char* key : {"After", "ClientID", "DeviceKey", "Group", "Password"}) {
      EXPECT_TRUE(plist_dict_get_item(onDisk.get(), key)) << entry.what << ": " << key;
    }
    // Together with the five lookups, the count rules out leftovers such as "Huge", "Deep" or
    // "Other".
    EXPECT_EQ(plist_dict_get_size(onDisk.get()), 5u) << entry.what;
  }
  // Each damaged file was kept beside the domain.
  int kept = 0;
  for (const auto& item : fs::directory_iterator(File().parent_path())) {
    // The comparison adds 1 for a matching name and 0 otherwise. Two cases spoil the file, so two
    // kept copies are expected.
    kept += item.path().filename().string().find(".plist.corrupt-") != std::string::npos;
  }
  EXPECT_EQ(kept, 2);

  if (!HaveTool("python3")) GTEST_SKIP() << "python3 not found; the file was not checked with plistlib";
  EXPECT_EQ(Python("d['DeviceKey'], d['ClientID'], d['Group']['Nested'], d['After'], sorted(d)"),
            "device 123456789 5 " + std::to_string(after) + " ['After', 'ClientID', 'DeviceKey', 'Group', 'Password']\n");
}

TEST_F(StoragePlistIOSTest, WrittenFilesAlwaysParseWithAStandardReader) {
  StoragePlistIOS storage;
  // XML readers turn a raw carriage return, alone or before a line feed, into a line feed. The
  // text survives only if the writer escapes it.
  storage.SetString(L"Lines", L"a\rb\r\nc\td");
  // Besides the markup characters, "]]>" may not stand literally in XML text.
  storage.SetString(L"Markup", L"<&>]]>");
  storage.SetStringVector(L"Unicode", {L"\u00e9", L"\U0001F600", L"\u0085\uFFFD"});
  // XML 1.0 allows no control characters below a space except tab, line feed and carriage return,
  // and neither U+FFFE nor U+FFFF.
  const wchar_t* unwritable[] = {L"\x01", L"a\x1Fz", L"\uFFFE", L"\uFFFF", L"\x0B"};
  for (const wchar_t* text : unwritable) {
    EXPECT_THROW(storage.SetString(L"Bad", text), oxhelper::CException);
    EXPECT_THROW(storage.SetStringVector(L"Bad", {L"fine", text}), oxhelper::CException);
    // Keys are written as XML text too, so the same characters are refused in a name.
    EXPECT_THROW(storage.SetString(std::wstring(L"Key") + text, L"fine"), oxhelper::CException);
  }
  EXPECT_FALSE(storage.HasValue(L"Bad"));

  StoragePlistIOS reread;
  EXPECT_EQ(reread.GetString(L"Lines"), L"a\rb\r\nc\td");
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 not found; the file was not checked with plistlib";
  // ascii() keeps the output free of the terminal's encoding. The sorted key list shows that no
  // refused entry reached the file.
  EXPECT_EQ(Python("ascii(d['Lines']), d['Markup'], ascii(d['Unicode']), sorted(d)"),
            "'a\\rb\\r\\nc\\td' <&>]]> ['\\xe9', '\\U0001f600', '\\x85\\ufffd'] ['Lines', 'Markup', 'Unicode']\n");
}

TEST_F(StoragePlistIOSTest, ConcurrentWritesBelowOneFirstComponentAreAllKept) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Every thread has a storage object of its own, yet all of them change the one dictionary
      // "Shared". Unless the updates are serialized across objects, a thread could write back an
      // older copy and lose its neighbours' values.
      auto storage = oxhelper::CreateSettingsStorage(1, 1, L"");
      for (int i = 0; i < kWrites; ++i) {
        // With i below 20, t * 100 + i is different for every write: thread 3, write 7 stores 307.
        // A mixed-up value would therefore be noticed.
        storage->SetInt(L"Shared\\T" + std::to_wstring(t) + L"\\V" + std::to_wstring(i), t * 100 + i);
      }
    });
  }
  // All writers must be finished before the reading starts.
  for (auto& thread : threads) thread.join();

  // Reads through the other factory function, which has to lead to the same stored values.
  auto reread = oxhelper::CreateSystemWideStorageInterface(1, 1, L"");
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(reread->GetInt(L"Shared\\T" + std::to_wstring(t) + L"\\V" + std::to_wstring(i)), t * 100 + i);
    }
  }
}

}  // namespace

}  // namespace oxtest::storage_plist_ios_test
