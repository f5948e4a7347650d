/*
 * Exercises a keychain that keeps its items in files, behind functions and status codes like those
 * of Apple's Security framework. Items and queries are both dictionaries, and a query selects the
 * items that agree with the attributes it carries, within the access groups the application holds.
 * Root directory and groups are shared state, so the fixture sets them for each test and puts them
 * back. The last test needs neither and checks the byte form of an item.
 */
#include "platform/Keychain.h"

#include "platform/AppHome.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace oxtest::keychain_test {

namespace fs = std::filesystem;
using namespace oxplatform;

namespace {

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("ox-keychain-" + std::to_string(getpid()));
    // A process id can come round again, so leftovers of an earlier run are removed before the
    // directory is used.
    fs::remove_all(m_dir);
    AppHome::SetRoot(m_dir);
    Keychain::SetAccessGroups({kApplicationKeychainAccessGroup});
  }
  void TearDown() override {
    // One test ends with a different group set, which would hide the default group's items from
    // whatever runs next.
    Keychain::SetAccessGroups({kApplicationKeychainAccessGroup});
    AppHome::SetRoot({});
    fs::remove_all(m_dir);
  }

  static KeychainDictionary Item(const std::string& account, const std::string& service, const std::string& value) {
    return {{kSecClass, kSecClassGenericPassword},
            {kSecAttrAccount, account},
            {kSecAttrService, service},
            {kSecValueData, value}};
  }
  static KeychainDictionary Query(const std::string& account, const std::string& service) {
    return {{kSecClass, kSecClassGenericPassword}, {kSecAttrAccount, account}, {kSecAttrService, service}};
  }
  // The query is a copy, so adding the return flag does not change the caller's. Each failure
  // becomes nullopt; a test that cares about the status calls SecItemCopyMatching itself.
  static std::optional<std::string> Value(KeychainDictionary query) {
    query[kSecReturnData] = kCFBooleanTrue;
    std::string data;
    if (SecItemCopyMatching(query, &data) != errSecSuccess) return std::nullopt;
    return data;
  }
  // A directory is listed in no fixed order, so callers may count the files but not rely on their
  // places.
  std::vector<fs::path> ItemFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(Keychain::Directory())) files.push_back(entry.path());
    return files;
  }

  fs::path m_dir;
};

}  // namespace

TEST_F(KeychainTest, AddFindUpdateDelete) {
  EXPECT_EQ(SecItemCopyMatching(Query("a", "s"), nullptr), errSecItemNotFound);
  // The explicit length carries the zero byte along: the value is bytes, not a C string.
  ASSERT_EQ(SecItemAdd(Item("a", "s", std::string("one\0two", 7))), errSecSuccess);
  // Account and service decide what counts as the same item; another value does not make it a new
  // one.
  EXPECT_EQ(SecItemAdd(Item("a", "s", "again")), errSecDuplicateItem);
  EXPECT_EQ(Value(Query("a", "s")), std::string("one\0two", 7));

  // Without the return flag the data is left alone.
  std::string untouched = "x";
  EXPECT_EQ(SecItemCopyMatching(Query("a", "s"), &untouched), errSecSuccess);
  EXPECT_EQ(untouched, "x");
  KeychainDictionary wantsData = Query("a", "s");
  wantsData[kSecReturnData] = kCFBooleanTrue;
  // Asking for data with nowhere to put it is a wrong call, even though the item exists.
  EXPECT_EQ(SecItemCopyMatching(wantsData, nullptr), errSecParam);

  EXPECT_EQ(SecItemUpdate(Query("a", "s"), {{kSecValueData, "new"}}), errSecSuccess);
  EXPECT_EQ(Value(Query("a", "s")), "new");
  EXPECT_EQ(SecItemUpdate(Query("b", "s"), {{kSecValueData, "new"}}), errSecItemNotFound);
  // The query matches, so it is the class among the changes that is refused.
  EXPECT_EQ(SecItemUpdate(Query("a", "s"), {{kSecClass, "other"}}), errSecParam);

  EXPECT_EQ(SecItemDelete(Query("a", "s")), errSecSuccess);
  EXPECT_EQ(SecItemDelete(Query("a", "s")), errSecItemNotFound);
  EXPECT_EQ(Value(Query("a", "s")), std::nullopt);
  EXPECT_EQ(SecItemAdd({{kSecAttrAccount, "no class"}}), errSecParam);
}

TEST_F(KeychainTest, QueriesMatchOnTheAttributesTheyCarry) {
  ASSERT_EQ(SecItemAdd(Item("1", "history", "p1")), errSecSuccess);
  ASSERT_EQ(SecItemAdd(Item("2", "history", "p2")), errSecSuccess);
  ASSERT_EQ(SecItemAdd(Item("1", "other", "o1")), errSecSuccess);

  // Accessibility and access group are attributes: defaults were filled in.
  KeychainDictionary withAccess = Query("1", "history");
  withAccess[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlocked;
  withAccess[kSecAttrAccessGroup] = kApplicationKeychainAccessGroup;
  EXPECT_EQ(Value(withAccess), "p1");
  // One attribute that differs is enough for no match, though account, service and group still
  // agree.
  withAccess[kSecAttrAccessible] = kSecAttrAccessibleWhenUnlockedThisDeviceOnly;
  EXPECT_EQ(Value(withAccess), std::nullopt);

  // Class and service alone delete every account of the service.
  EXPECT_EQ(SecItemDelete({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "history"}}), errSecSuccess);
  EXPECT_EQ(Value(Query("1", "history")), std::nullopt);
  EXPECT_EQ(Value(Query("2", "history")), std::nullopt);
  EXPECT_EQ(Value(Query("1", "other")), "o1");
}

TEST_F(KeychainTest, AccessGroupsTheApplicationDoesNotHold) {
  KeychainDictionary foreign = Item("a", "s", "v");
  foreign[kSecAttrAccessGroup] = "OTHERTEAM.com.example";
  // Naming a group that is not held is an error in adding, searching and deleting alike. A query
  // that names no group just does not find such items, as the end of this test shows.
  EXPECT_EQ(SecItemAdd(foreign), errSecNoAccessForItem);
  KeychainDictionary query = Query("a", "s");
  query[kSecAttrAccessGroup] = "OTHERTEAM.com.example";
  EXPECT_EQ(SecItemCopyMatching(query, nullptr), errSecNoAccessForItem);
  EXPECT_EQ(SecItemDelete(query), errSecNoAccessForItem);

  // Items of a group the application no longer holds are invisible.
  ASSERT_EQ(SecItemAdd(Item("a", "s", "v")), errSecSuccess);
  Keychain::SetAccessGroups({"NEWTEAM.com.example"});
  EXPECT_EQ(SecItemCopyMatching(Query("a", "s"), nullptr), errSecItemNotFound);
}

TEST_F(KeychainTest, UpdateThatWouldMakeTwoItemsAlikeChangesNothing) {
  ASSERT_EQ(SecItemAdd(Item("a", "s", "va")), errSecSuccess);
  ASSERT_EQ(SecItemAdd(Item("b", "s", "vb")), errSecSuccess);
  // The change would give two items account b and service s. It is refused before anything is
  // written, so a keeps its value, and the free name c is then accepted.
  EXPECT_EQ(SecItemUpdate(Query("a", "s"), {{kSecAttrAccount, "b"}}), errSecDuplicateItem);
  EXPECT_EQ(Value(Query("a", "s")), "va");
  EXPECT_EQ(SecItemUpdate(Query("a", "s"), {{kSecAttrAccount, "c"}}), errSecSuccess);
  EXPECT_EQ(Value(Query("c", "s")), "va");
}

TEST_F(KeychainTest, ItemsAreFilesOfTheOwnerOnlyAndSurviveDamagedNeighbours) {
  ASSERT_EQ(SecItemAdd(Item("a", "s", "secret")), errSecSuccess);
  const auto files = ItemFiles();
  ASSERT_EQ(files.size(), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
  // The mask leaves the permission bits: reading and writing for the owner, nothing for the group
  // or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A truncated copy, garbage and an oversized file are skipped.
  const std::string bytes = FileBytes(files[0]);
  std::ofstream(Keychain::Directory() / "item-truncated", std::ios::binary) << bytes.substr(0, bytes.size() - 1);
  std::ofstream(Keychain::Directory() / "item-garbage", std::ios::binary) << "not an item";
  // Growing the file pads it with zeros to one byte above the limit.
  fs::resize_file(Keychain::Directory() / "item-garbage", Keychain::kMaxItemFileSize + 1);
  EXPECT_EQ(Value(Query("a", "s")), "secret");
  // Deleting has to pass over the damaged files too, and the truncated copy must not count as a
  // remaining item afterwards.
  EXPECT_EQ(SecItemDelete(Query("a", "s")), errSecSuccess);
  EXPECT_EQ(SecItemCopyMatching(Query("a", "s"), nullptr), errSecItemNotFound);
}

TEST(KeychainItemFormTest, RoundTripAndRefusals) {
  const KeychainDictionary item{{kSecClass, kSecClassGenericPassword}, {kSecValueData, std::string("\0\xff", 2)}};
  const std::string bytes = Keychain::SerializeItem(item);
  EXPECT_EQ(Keychain::ParseItem(bytes.data(), bytes.size()), item);

  const std::string noClass = Keychain::SerializeItem({{kSecAttrAccount, "a"}});
  // A dictionary cannot hold x twice, so the bytes are patched. The form is OXKC, one byte of 1, a
  // two-byte count with the low byte first, then for each entry a two-byte name length, the name,
  // a four-byte value length and the value. The count is therefore at offset 5.
  std::string repeated = Keychain::SerializeItem({{kSecClass, "genp"}, {"x", "1"}});
  repeated[5] = 3;  // count 3: one more "x" follows
  // The literal is split before the 2 because a hex escape swallows all hex digits that follow it.
  repeated += std::string("\x01\x00x\x01\x00\x00\x00" "2", 8);
  std::string hugeLength = bytes;
  // Five bytes of head, two of count, two of name length and five of name lead to offset 14. The
  // length becomes 255, more than the bytes left.
  hugeLength[5 + 2 + 2 + 5] = '\xff';  // the class value's length
  // "x" before "class": out of order.
  const std::string unordered = std::string("OXKC\x01\x02\x00", 7) + std::string("\x01\x00x\x00\x00\x00\x00", 7) +
                                std::string("\x05\x00" "class" "\x04\x00\x00\x00" "genp", 15);
  // Also refused are the bare head, a byte left over at the end and a head whose fifth byte is 2.
  const std::string cases[] = {
      "", "OXKC", bytes.substr(0, bytes.size() - 1), bytes + "x", noClass, repeated, hugeLength,
      std::string("OXKC\x02\x00\x00", 7), unordered,
  };
  for (const auto& c : cases) EXPECT_EQ(Keychain::ParseItem(c.data(), c.size()), std::nullopt) << c.size();
}

}  // namespace oxtest::keychain_test
