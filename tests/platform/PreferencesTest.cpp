/*
 * Exercises the preferences store at two levels: reading and writing property list text, and the
 * domain object that keeps values in memory and merges them with its file. The helpers build good,
 * damaged and over-deep input, and one table of values that cannot be stored serves both the
 * writer test and the domain test. The domain tests share a fixture with a private directory and a
 * stopped clock, so the names of files moved aside are known beforehand. Their common pattern is
 * to set a value, alter the file behind the domain's back, synchronise, then compare report, disk
 * and memory.
 */
#include "platform/Preferences.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include "tests/support/RequiredTool.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace oxtest::preferences_test {

namespace fs = std::filesystem;
using oxplatform::ParsePreferencesPlist;
using oxplatform::PlistPtr;
using oxplatform::PreferencesDomain;
using oxplatform::PreferencesSyncReport;
using oxplatform::SerializePreferencesPlist;

namespace {

// Ends with the plist element still open; whoever appends to it must close that element, unless
// broken text is wanted.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";

// The arrays sit inside the root dictionary, so the whole depth is levels + 1. With closed false
// the text stops after the last opening tag, which gives a file that is both deep and cut off.
std::string Nested(int levels, bool closed) {
  std::string text = kHead + "<dict><key>k</key>";
  for (int i = 0; i < levels; ++i) text += "<array>";
  if (closed) {
    for (int i = 0; i < levels; ++i) text += "</array>";
    text += "</dict></plist>";
  }
  return text;
}

std::string Binary() {
  PlistPtr dict(plist_new_dict());
  // The dictionary takes over the new node, so only the dictionary needs an owner here.
  plist_dict_set_item(dict.get(), "k", plist_new_uint(1));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict.get(), &bytes, &length);
  // Built with the length because binary lists contain zero bytes. The text is a copy, so the
  // library's buffer can be freed right after.
  std::string text(bytes, length);
  plist_to_bin_free(bytes);
  return text;
}

// Null when the text is refused, which is why callers test the result as a flag.
PlistPtr Parse(const std::string& text) { return ParsePreferencesPlist(text.data(), text.size()); }

std::string Entry(const std::string& body) { return kHead + "<dict>" + body + "</dict></plist>"; }

// A value nested `levels` levels deep (the value itself is level 1).
PlistPtr NestedValue(int levels) {
  // Built from the inside out, with the leaf as level 1; the loop starts at 1 for that reason.
  // NestedValue(3) is a string within two arrays.
  PlistPtr node(plist_new_string("leaf"));
  for (int i = 1; i < levels; ++i) {
    PlistPtr array(plist_new_array());
    // The array takes ownership of the node, so it must be released here; keeping it in the smart
    // pointer too would free it twice.
    plist_array_append_item(array.get(), node.release());
    node = std::move(array);
  }
  return node;
}

// Reads in binary mode so that damaged bytes compare exactly. A file that cannot be opened gives
// an empty text, not an error.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string StringOf(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return "<none>";
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return std::string(text, length);
}

// Values the files cannot hold, each with what makes it so.
struct Unwritable {
  const char* what;
  // A maker and not a finished value, because SetValue takes ownership of what it gets and the
  // table is walked more than once. Each call builds a fresh tree.
  PlistPtr (*make)();
};
// The too-deep entry has kMaxDepth levels of its own and passes the limit only once it sits below
// a root dictionary, which adds one. New entries must likewise be values that fail when stored one
// level below the root.
const Unwritable kUnwritable[] = {
    {"control character", [] { return PlistPtr(plist_new_string("a\x01b")); }},
    {"unit separator", [] { return PlistPtr(plist_new_string("\x1f")); }},
    {"U+FFFE", [] { return PlistPtr(plist_new_string("a\xEF\xBF\xBE")); }},
    {"U+FFFF", [] { return PlistPtr(plist_new_string("\xEF\xBF\xBFz")); }},
    {"lone byte", [] { return PlistPtr(plist_new_string("caf\xE9")); }},
    {"overlong form", [] { return PlistPtr(plist_new_string("\xC0\xAF")); }},
    {"encoded surrogate", [] { return PlistPtr(plist_new_string("\xED\xA0\x80")); }},
    {"in an array", [] {
       // A good element comes first, so a check that looked only at the start of an array would
       // miss the bad one.
       PlistPtr array(plist_new_array());
       plist_array_append_item(array.get(), plist_new_string("ok"));
       plist_array_append_item(array.get(), plist_new_string("\x07"));
       return array;
     }},
    {"in a key", [] {
       PlistPtr dict(plist_new_dict());
       plist_dict_set_item(dict.get(), "k\x02", plist_new_bool(1));
       return dict;
     }},
    {"date out of range", [] { return PlistPtr(plist_new_date(INT32_MIN, 0)); }},
    {"keyed-archive reference", [] { return PlistPtr(plist_new_uid(3)); }},
    {"too deep", [] { return NestedValue(PreferencesDomain::kMaxDepth); }},
    {"too large", [] {
       // Data is written as base64, which grows by a third: 819,200 bytes become about 1,092,000
       // characters. The size limit applies to that text.
       const std::string bytes(800 * 1024, 'x');
       return PlistPtr(plist_new_data(bytes.data(), bytes.size()));
     }},
};

TEST(PreferencesPlistTest, AcceptsDictionariesAndRefusesEverythingElse) {
  EXPECT_TRUE(Parse(kHead + "<dict><key>a</key><integer>-3</integer></dict></plist>"));
  // Nesting up to the limit is read; the root dictionary counts as one level.
  EXPECT_TRUE(Parse(Nested(PreferencesDomain::kMaxDepth - 1, true)));

  // Covers wrong shapes, exceeded limits and characters XML cannot hold, both raw and as
  // references. The lists 150,000 levels deep would exhaust the stack of a reader that recursed
  // without a limit. The truncated text is cut at 60 characters, directly after the opening plist
  // tag, so no root dictionary is left.
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"garbage", "\x01\x02not a property list"},
      {"root is no dictionary", kHead + "<array><integer>1</integer></array></plist>"},
      {"binary list", Binary()},
      {"too deep", Nested(PreferencesDomain::kMaxDepth, true)},
      {"very deep, closed", Nested(150000, true)},
      {"very deep, never closed", Nested(150000, false)},
      {"too large", kHead + "<dict><key>a</key><string>" + std::string(PreferencesDomain::kMaxFileSize, 'x') +
                        "</string></dict></plist>"},
      {"truncated", (kHead + "<dict><key>a</key><string>abc").substr(0, 60)},
      // Text that XML 1.0 cannot carry: standard readers refuse the whole file.
      {"raw control character", Entry("<key>a</key><string>x\x01y</string>")},
      {"control character reference", Entry("<key>a</key><string>x&#x1;y</string>")},
      {"U+FFFE reference", Entry("<key>a</key><string>&#xFFFE;</string>")},
      {"raw U+FFFF", Entry("<key>a</key><string>\xEF\xBF\xBF</string>")},
      {"damaged byte in a string", Entry("<key>a</key><string>x\xFFy</string>")},
      {"damaged byte in a key", Entry("<key>a\xFF</key><true/>")},
      {"surrogate reference", Entry("<key>a</key><string>&#xD800;</string>")},
      {"year the writer cannot give back", Entry("<key>a</key><date>0000-01-01T00:00:00Z</date>")},
  };
  // Both entry points are checked: the short one gives null, the full one gives the status Invalid
  // and a message.
  for (const auto& entry : refused) {
    EXPECT_FALSE(Parse(entry.text)) << entry.what;
    const auto result = oxplatform::ReadPreferencesPlist(entry.text.data(), entry.text.size());
    EXPECT_EQ(result.status, oxplatform::PreferencesParseResult::Status::Invalid) << entry.what;
    EXPECT_FALSE(result.error.empty()) << entry.what;
  }
  // Tab, line feed and carriage return are text like any other.
  PlistPtr kept = Parse(Entry("<key>a</key><string>\t\n&#13;</string>"));
  ASSERT_TRUE(kept);
  // The carriage return is given as a reference because XML readers turn a raw one into a line
  // feed.
  EXPECT_EQ(StringOf(kept.get(), "a"), "\t\n\r");
}

// The texts are chosen for what XML changes on the way: raw carriage returns would be normalised,
// and markup characters, also in a key, need escaping. The deepest value has kMaxDepth - 1 levels
// and reaches the limit exactly together with the root.
TEST(PreferencesPlistTest, WhatIsWrittenReadsBackTheSameHereAndInStandardReaders) {
  PlistPtr dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "lines", plist_new_string("a\rb\r\nc\n\td"));
  plist_dict_set_item(dict.get(), "markup", plist_new_string("<&>\"']]>"));
  plist_dict_set_item(dict.get(), "k<&>", plist_new_string("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"));
  plist_dict_set_item(dict.get(), "deepest", NestedValue(PreferencesDomain::kMaxDepth - 1).release());
  const std::string text = SerializePreferencesPlist(dict.get());
  ASSERT_FALSE(text.empty());

  PlistPtr reread = Parse(text);
  ASSERT_TRUE(reread);
  EXPECT_EQ(StringOf(reread.get(), "lines"), "a\rb\r\nc\n\td");
  // Writing the reread list must give the same bytes, so repeated synchronising does not make the
  // text drift.
  EXPECT_EQ(SerializePreferencesPlist(reread.get()), text);

  // The checks above have already run by now; only the comparison with a second reader is left
  // out.
  if (!oxtest::ToolOnPath("python3")) GTEST_SKIP() << "python3 not found";
  const fs::path file = fs::temp_directory_path() / ("ox-prefs-written-" + std::to_string(getpid()) + ".plist");
  // The temporary stream is closed at the end of this statement, so Python finds the complete
  // file.
  std::ofstream(file, std::ios::binary) << text;
  const std::string command =
      "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
      "print(repr(d['lines']), repr(d['markup']), ascii(d['k<&>']))\" '" + file.string() + "' 2>&1";
  // The command joins error output to normal output, so a Python failure shows up in the
  // comparison below. The key's value is printed with ascii(), which keeps the expected text
  // independent of the terminal's encoding.
  const std::string output = oxtest::ToolOutput(command);
  fs::remove(file);
  EXPECT_EQ(output, "'a\\rb\\r\\nc\\n\\td' '<&>\"\\']]>' 'gr\\xfc\\xdf \\U0001f600'\n");
}

// The good entry beside the bad one shows that the writer gives up the whole list and does not
// drop the one value: the result is empty and the error is filled in.
TEST(PreferencesPlistTest, TheWriterRefusesWhatTheReaderWouldRefuse) {
  for (const auto& entry : kUnwritable) {
    PlistPtr dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "ok", plist_new_bool(1));
    // The value one level below the root, as the domain keeps it.
    plist_dict_set_item(dict.get(), "value", entry.make().release());
    std::string error;
    EXPECT_EQ(SerializePreferencesPlist(dict.get(), &error), "") << entry.what;
    EXPECT_FALSE(error.empty()) << entry.what;
  }
}

// Gives each test its own directory and a manual clock that nothing here advances. Tests go
// through Write and Read for domain.plist, or through Populated when the domain must already hold
// known keys.
class PreferencesDomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the directory is removed first in case an
    // earlier run with the same name left files behind.
    m_dir = fs::temp_directory_path() / ("ox-prefs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_file = m_dir / "domain.plist";
    // 2027-01-15 08:00:00 UTC
    m_previousClock = oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>(1, 1'800'000'000'000'000LL));
  }
  void TearDown() override {
    // The clock is process-wide, so the one found in SetUp has to go back for the tests that
    // follow.
    oxplatform::SetClock(m_previousClock);
    fs::remove_all(m_dir);
  }
  void Write(const std::string& text) { std::ofstream(m_file, std::ios::binary) << text; }
  std::string Read() const { return ReadText(m_file); }
  // A domain in its own file, holding three keys that are on disk.
  std::shared_ptr<PreferencesDomain> Populated(const std::string& name) {
    // Uses EXPECT, as gtest's ASSERT macros cannot stand in a function that returns a value. The
    // final Synchronize puts the keys on disk, so a caller can damage the file while the domain
    // still has them in memory.
    auto domain = PreferencesDomain::ForFile(m_dir / name);
    const std::string secret(300, '\x5a');
    EXPECT_TRUE(domain->SetValue("DeviceKey", PlistPtr(plist_new_string("device"))));
    EXPECT_TRUE(domain->SetValue("ClientID", PlistPtr(plist_new_uint(123456789))));
    EXPECT_TRUE(domain->SetValue("Password", PlistPtr(plist_new_data(secret.data(), secret.size()))));
    EXPECT_TRUE(domain->Synchronize());
    return domain;
  }
  // Looks at content and not just at key names. The Password check compares the length alone; a
  // missing key leaves it at 0 and fails against 300.
  static void ExpectAllKeys(plist_t dictionary, const std::string& what) {
    EXPECT_EQ(StringOf(dictionary, "DeviceKey"), "device") << what;
    uint64_t id = 0;
    plist_get_uint_val(plist_dict_get_item(dictionary, "ClientID"), &id);
    EXPECT_EQ(id, 123456789u) << what;
    uint64_t length = 0;
    plist_t password = plist_dict_get_item(dictionary, "Password");
    if (password) plist_get_data_ptr(password, &length);
    EXPECT_EQ(length, 300u) << what;
  }
  fs::path m_dir;
  fs::path m_file;
  std::shared_ptr<const oxplatform::IClock> m_previousClock;
};

TEST_F(PreferencesDomainTest, OneObjectPerFileAndChangesMergeWithTheFile) {
  auto domain = PreferencesDomain::ForFile(m_file);
  // The same file spelled with a dot in its path must give the same object. Two objects for one
  // file would each hold their own pending changes.
  EXPECT_EQ(domain, PreferencesDomain::ForFile(m_dir / "." / "domain.plist"));
  EXPECT_TRUE(domain->SetValue("mine", PlistPtr(plist_new_string("m"))));
  EXPECT_TRUE(domain->HasKey("mine"));
  // Another writer changed the file meanwhile: its key survives our synchronise.
  Write(kHead + "<dict><key>theirs</key><true/></dict></plist>");
  EXPECT_TRUE(domain->Synchronize());
  EXPECT_EQ(domain->CopyKeyList(), (std::vector<std::string>{"mine", "theirs"}));
  EXPECT_NE(Read().find("<key>theirs</key>"), std::string::npos);

  // A removal is a pending change like a new value. It has to win over the key still in the file,
  // or the merge would bring the key back.
  domain->RemoveValue("theirs");
  EXPECT_TRUE(domain->Synchronize());
  EXPECT_EQ(Read().find("theirs"), std::string::npos);
  // The directory may hold nothing but the list itself, so no temporary file is left over from
  // writing.
  for (const auto& entry : fs::directory_iterator(m_dir)) EXPECT_EQ(entry.path(), m_file);
}

// Here the domain never saw good content, so it starts empty. The contrast is the next test, where
// memory can refill the file.
TEST_F(PreferencesDomainTest, AFileDamagedBeforeOpeningIsMovedAsideAndReported) {
  const std::string damaged = Nested(100000, false);
  Write(damaged);
  auto domain = PreferencesDomain::ForFile(m_file);
  EXPECT_TRUE(domain->CopyKeyList().empty());
  // The name is the file's own name plus the clock's time in UTC, known here because the fixture's
  // clock stands still.
  const fs::path aside = m_dir / "domain.plist.corrupt-20270115T080000Z";
  EXPECT_FALSE(fs::exists(m_file));
  EXPECT_EQ(ReadText(aside), damaged);

  // The file was already moved when the domain was opened; the report of it waits for the first
  // Synchronize, which is therefore false although nothing else went wrong.
  const PreferencesSyncReport first = domain->Synchronize();
  EXPECT_FALSE(first);
  EXPECT_EQ(first.file, PreferencesSyncReport::FileState::Damaged);
  EXPECT_EQ(first.movedAside, aside);
  EXPECT_NE(first.error.find("cannot be parsed"), std::string::npos) << first.error;
  EXPECT_TRUE(domain->Synchronize());  // reported once

  // After the move the original path is free, and a normal write creates a new file there. The
  // damaged copy must stay byte for byte as it was.
  EXPECT_TRUE(domain->SetValue("k", PlistPtr(plist_new_uint(7))));
  EXPECT_TRUE(domain->Synchronize());
  PlistPtr reread = Parse(Read());
  ASSERT_TRUE(reread);
  uint64_t value = 0;
  plist_get_uint_val(plist_dict_get_item(reread.get(), "k"), &value);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(ReadText(aside), damaged);
}

// The damage happens after the domain has loaded and saved its keys. A merge that took the
// unreadable file for an empty one would lose the three old keys and keep only the new one.
TEST_F(PreferencesDomainTest, OneWriteAfterADamagedFileKeepsEveryKeyOnDiskAndInMemory) {
  const std::string binary = Binary();
  const struct {
    const char* what;
    // Makes the damaged content from the good text, or from the binary list that the caller passes
    // in because these functions capture nothing.
    std::string (*damage)(const std::string& good, const std::string& binary);
  } cases[] = {
      {"damaged byte in a text",
       [](const std::string& good, const std::string&) {
         std::string bad = good;
         // Replaces the d of device with 0xFF, a byte that occurs nowhere in UTF-8, while the XML
         // structure stays whole.
         bad[bad.find(">device<") + 1] = '\xFF';
         return bad;
       }},
      {"damaged byte in a tag",
       [](const std::string& good, const std::string&) {
         std::string bad = good;
         // Turns the opening tag into <xict>, which no longer matches its closing tag.
         bad[bad.find("<dict>") + 1] = 'x';
         return bad;
       }},
      {"cut short", [](const std::string& good, const std::string&) { return good.substr(0, good.size() / 2); }},
      {"binary list", [](const std::string&, const std::string& binary) { return binary; }},
      {"empty", [](const std::string&, const std::string&) { return std::string(); }},
      {"larger than read",
       [](const std::string& good, const std::string&) {
         std::string big = good;
         // Spaces before the root change nothing in the XML meaning, so only the size makes this
         // file unacceptable.
         big.insert(big.find("<dict>"), std::string(PreferencesDomain::kMaxFileSize, ' '));
         return big;
       }},
      {"nested too deep", [](const std::string&, const std::string&) { return Nested(200, true); }},
  };
  int index = 0;
  for (const auto& entry : cases) {
    // A new file for each case, as ForFile gives one object per file and a shared name would carry
    // state from case to case.
    const std::string name = "case" + std::to_string(index++) + ".plist";
    auto domain = Populated(name);
    const std::string damaged = entry.damage(ReadText(m_dir / name), binary);
    std::ofstream(m_dir / name, std::ios::binary | std::ios::trunc) << damaged;

    EXPECT_TRUE(domain->SetValue("New", PlistPtr(plist_new_string("one more"))));
    const PreferencesSyncReport report = domain->Synchronize();
    // The report counts as false because damage was found, even though the write succeeded.
    // Callers that want to know whether their change reached the disk have to look at written.
    EXPECT_FALSE(report) << entry.what;
    EXPECT_EQ(report.file, PreferencesSyncReport::FileState::Damaged) << entry.what;
    EXPECT_TRUE(report.written) << entry.what;
    EXPECT_FALSE(domain->HasPendingChanges()) << entry.what;
    // The damaged file is kept as it was.
    EXPECT_EQ(report.movedAside, m_dir / (name + ".corrupt-20270115T080000Z")) << entry.what;
    EXPECT_EQ(ReadText(report.movedAside), damaged) << entry.what;

    PlistPtr onDisk = Parse(ReadText(m_dir / name));
    ASSERT_TRUE(onDisk) << entry.what;
    ExpectAllKeys(onDisk.get(), entry.what);
    EXPECT_EQ(StringOf(onDisk.get(), "New"), "one more") << entry.what;
    EXPECT_EQ(domain->CopyKeyList(), (std::vector<std::string>{"ClientID", "DeviceKey", "New", "Password"}))
        << entry.what;
    // The rewritten file is good again, so the next round has nothing to report.
    EXPECT_TRUE(domain->Synchronize()) << entry.what;
  }

  // A second damage within the same second finds the first name taken.
  auto domain = PreferencesDomain::ForFile(m_dir / "case0.plist");
  // The domain is fetched before the file is damaged, so it holds the good keys when Synchronize
  // meets the garbage.
  std::ofstream(m_dir / "case0.plist", std::ios::binary | std::ios::trunc) << "garbage";
  const PreferencesSyncReport again = domain->Synchronize();
  // The clock has not moved, so the plain name already exists from the first case. The suffix -2
  // keeps that earlier copy from being overwritten.
  EXPECT_EQ(again.movedAside, m_dir / "case0.plist.corrupt-20270115T080000Z-2");
  EXPECT_TRUE(again.written);
  // The parsed list is a temporary that lives until the call returns, so passing its raw pointer
  // is valid here.
  ExpectAllKeys(Parse(ReadText(m_dir / "case0.plist")).get(), "second damage");
}

TEST_F(PreferencesDomainTest, AFileThatCannotBeReadIsNeitherMovedNorWrittenOver) {
  auto domain = Populated("domain.plist");
  fs::remove(m_file);
  // Puts a directory in the file's place, which cannot be read as a file whatever rights the test
  // runs with. The inner directory keeps it from being empty and shows later that it was left
  // alone.
  fs::create_directories(m_file / "inside");
  EXPECT_TRUE(domain->SetValue("New", PlistPtr(plist_new_string("n"))));

  const PreferencesSyncReport report = domain->Synchronize();
  EXPECT_FALSE(report);
  // Unreadable is kept apart from Damaged: the content is unknown and may be good, so it is
  // neither moved aside nor replaced.
  EXPECT_EQ(report.file, PreferencesSyncReport::FileState::Unreadable);
  EXPECT_FALSE(report.written);
  EXPECT_TRUE(report.movedAside.empty());
  EXPECT_FALSE(report.error.empty());
  EXPECT_TRUE(fs::exists(m_file / "inside"));
  // One entry means that neither a moved copy nor a temporary file was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
  // The change stays pending, so it is not lost and a later Synchronize can try again.
  EXPECT_TRUE(domain->HasPendingChanges());
  EXPECT_EQ(domain->CopyKeyList(), (std::vector<std::string>{"ClientID", "DeviceKey", "New", "Password"}));

  // With the obstacle gone the same domain writes the value it kept, without a second SetValue.
  fs::remove_all(m_file);
  EXPECT_TRUE(domain->Synchronize());
  EXPECT_EQ(StringOf(Parse(Read()).get(), "New"), "n");
}

TEST_F(PreferencesDomainTest, AValueTheFileCannotHoldIsRefusedAndNothingChanges) {
  auto domain = Populated("domain.plist");
  const std::string before = Read();
  // Left unsynchronised on purpose for the checks: a refusal must not disturb a pending value
  // either.
  ASSERT_TRUE(domain->SetValue("Replaced", PlistPtr(plist_new_string("old"))));
  for (const auto& entry : kUnwritable) {
    // Fresh has no value yet and Replaced has one, so a refusal must neither create a key nor
    // touch an old value.
    for (const char* key : {"Fresh", "Replaced"}) {
      std::string error;
      EXPECT_FALSE(domain->SetValue(key, entry.make(), &error)) << entry.what;
      EXPECT_FALSE(error.empty()) << entry.what;
    }
  }
  std::string error;
  EXPECT_FALSE(domain->SetValue("bad\x01key", PlistPtr(plist_new_bool(1)), &error));
  // The message has to point to the key, since the value given here is fine.
  EXPECT_NE(error.find("key"), std::string::npos) << error;

  EXPECT_FALSE(domain->HasKey("Fresh"));
  PlistPtr replaced = domain->CopyValue("Replaced");
  ASSERT_TRUE(replaced);
  uint64_t length = 0;
  EXPECT_EQ(std::string(plist_get_string_ptr(replaced.get(), &length)), "old");
  // Succeeds only if no refused value slipped into the pending changes, as the writer would reject
  // the whole list because of it.
  EXPECT_TRUE(domain->Synchronize());
  PlistPtr onDisk = Parse(Read());
  ASSERT_TRUE(onDisk);
  ExpectAllKeys(onDisk.get(), "after refusals");
  EXPECT_EQ(domain->CopyKeyList(), (std::vector<std::string>{"ClientID", "DeviceKey", "Password", "Replaced"}));

  // Up to the limits a value is taken.
  EXPECT_TRUE(domain->SetValue("Deepest", NestedValue(PreferencesDomain::kMaxDepth - 1)));
  // The value has kMaxDepth - 1 levels and the root adds one, so SetValue, writer and reader must
  // all agree on the exact limit.
  EXPECT_TRUE(domain->Synchronize());
  EXPECT_TRUE(Parse(Read()));
}

}  // namespace

}  // namespace oxtest::preferences_test
