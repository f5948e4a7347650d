/*
 * Checks the decision whether an incoming remote control session is recorded, which yields an
 * answer, a storage path and a confirmation flag. The function checks the edition, obtains a
 * storage from a factory, opens it, reads up to three keys and closes it. The tests feed it a
 * recording storage that can fail at chosen points, then compare the outputs, the log lines and
 * the order of storage calls.
 */
#include "core/settings/AutoRecordingSettings.h"

#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/settings/RecordingStorage.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace oxtest::auto_recording_settings_test {

namespace {

using oxhelper::AutoRecordingSettings::kConfirmKey;
using oxhelper::AutoRecordingSettings::kEnabledKey;
using oxhelper::AutoRecordingSettings::kStoragePathKey;
namespace RemoteControl = oxhelper::AutoRecordingSettings::RemoteControl;

const std::wstring kPrefix = L"AutoRecordingSettings::RemoteControl::IsEnabledForIncoming: ";

// Reads of the listed keys and the close can be made to throw.
class FailingStorage : public oxtest::RecordingStorage {
 public:
  // Names of the keys whose read throws; the exception comes before the base class sees the read.
  std::set<std::wstring> failReads;
  bool failClose = false;
  std::optional<std::int32_t> GetInt(const std::wstring& n) override {
    if (failReads.count(n)) throw oxhelper::CException("read failed");
    return RecordingStorage::GetInt(n);
  }
  std::optional<std::wstring> GetString(const std::wstring& n) override {
    if (failReads.count(n)) throw oxhelper::CException("read failed");
    return RecordingStorage::GetString(n);
  }
  bool Synchronize() override {
    // The base call comes first so that the close is recorded even when it then throws, which the
    // failure test relies on.
    RecordingStorage::Synchronize();
    if (failClose) throw oxhelper::CException("close failed");
    return true;
  }
};

class AutoRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
  }
  // The edition is process-wide, and one test ends with a different one.
  void TearDown() override { oxhelper::SetEdition(oxhelper::kApplicationEdition); }

  bool Ask() {
    // Both outputs start with wrong values, so a row that expects false or an empty path proves
    // that the function resets them.
    confirm = true;
    path = L"stale";
    // The factory reads the member when it is called, so a test can swap or reset the storage
    // before each Ask().
    return RemoteControl::IsEnabledForIncoming(confirm, path, [this] { return storage; });
  }

  std::shared_ptr<FailingStorage> storage = std::make_shared<FailingStorage>();
  bool confirm = false;
  std::wstring path;
};

TEST_F(AutoRecordingTest, AnswersFromTheStoredKeys) {
  // An empty optional leaves the key out of storage, which differs from storing 0. A missing
  // enabled key ends the reading at once, while a stored 0 still fills in path and confirmation,
  // so callers must go by the answer and not by the outputs. Any non-zero number enables, as the
  // row with 5 shows.
  struct Case {
    const char* name;
    std::optional<std::int32_t> enabled;
    std::optional<std::wstring> storagePath;
    std::optional<std::int32_t> confirmKey;
    bool answer;
    std::wstring path;
    bool confirm;
    std::vector<std::wstring> notSet;  // keys logged as not set
  } cases[] = {
      {"no keys", {}, {}, {}, false, L"", false, {kEnabledKey}},
      {"enabled without path", 1, {}, {}, true, L"", false, {kStoragePathKey}},
      {"disabled, still filled in", 0, L"/rec", 1, false, L"/rec", true, {}},
      {"enabled, no confirmation", 5, L"/rec", 0, true, L"/rec", false, {}},
      {"enabled, confirmation", 1, L"/rec", 1, true, L"/rec", true, {}},
      {"enabled, confirm not set", 1, L"/rec", {}, true, L"/rec", false, {kConfirmKey}},
  };
  for (const Case& c : cases) {
    storage = std::make_shared<FailingStorage>();
    if (c.enabled) storage->Put(kEnabledKey, *c.enabled);
    if (c.storagePath) storage->Put(kStoragePathKey, *c.storagePath);
    if (c.confirmKey) storage->Put(kConfirmKey, *c.confirmKey);
    oxtest::LogCapture log;
    EXPECT_EQ(Ask(), c.answer) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
    EXPECT_EQ(confirm, c.confirm) << c.name;
    for (const std::wstring& key : c.notSet) {
      EXPECT_TRUE(log.Contains(kPrefix + L"Storage-Key " + key + L" not set", 70)) << c.name;
    }
    EXPECT_EQ(log.Contains(kPrefix + L"Auto recording is enabled", 100), c.answer) << c.name;
    // The confirmation line depends on both values: the disabled row has confirmation set but must
    // not log it.
    EXPECT_EQ(log.Contains(kPrefix + L"... and confirmation is required", 100), c.answer && c.confirm) << c.name;
    const auto calls = storage->Calls();
    ASSERT_FALSE(calls.empty()) << c.name;
    EXPECT_EQ(calls.front(), "BeginLoad:") << c.name;
    // Synchronize serves as the close and must come last, also when the answer is no.
    EXPECT_EQ(calls.back(), "Synchronize:") << c.name << ": closed";
    EXPECT_TRUE(storage->CallsStartingWith("Set").empty()) << c.name << ": nothing is written";
  }
}

TEST_F(AutoRecordingTest, NoKeysGivesOneLine) {
  oxtest::LogCapture log;
  EXPECT_FALSE(Ask());
  const auto lines = log.Lines();
  // Exactly one line: once the enabled key is missing, the path and confirmation keys are not
  // reported as well.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 70);
  EXPECT_EQ(lines[0].second, kPrefix + L"Storage-Key AutoRecord_IncomingRemoteControl_Enabled not set");
}

TEST_F(AutoRecordingTest, EditionsWithoutRecorderAreDisabled) {
  // The stored key says enabled, so a negative answer below can only come from the edition.
  storage->Put(kEnabledKey, 1);
  for (std::uint32_t edition : {2u, 3u, 5u, 6u, 10u, 11u}) {
    oxhelper::SetEdition(edition);
    oxtest::LogCapture log;
    EXPECT_FALSE(Ask()) << edition;
    EXPECT_TRUE(log.Contains(kPrefix + L"Oxbrindle not installed, auto recording is disabled", 70)) << edition;
  }
  // The edition is checked before the storage is touched, so six refused calls leave no trace in
  // it.
  EXPECT_TRUE(storage->Calls().empty());
  oxhelper::SetEdition(21);
  EXPECT_TRUE(Ask());
}

TEST_F(AutoRecordingTest, NoStorage) {
  // The factory now returns null, which must give a logged refusal and not a crash.
  storage.reset();
  oxtest::LogCapture log;
  EXPECT_FALSE(Ask());
  EXPECT_TRUE(log.Contains(kPrefix + L"CreateSystemWideStorageInterface returned no StorageInterface", 300));
}

TEST_F(AutoRecordingTest, StorageFailures) {
  struct Case {
    const char* name;
    std::wstring failingKey;
    bool failOpen;
    bool failClose;
    bool answer;
    bool closed;
  } cases[] = {
      {"open fails", L"", true, false, false, false},
      {"enabled read fails", kEnabledKey, false, false, false, true},
      {"path read fails", kStoragePathKey, false, false, false, true},
      {"confirm read fails: answer stands", kConfirmKey, false, false, true, true},
      {"close fails: answer stands", L"", false, true, true, true},
  };
  for (const Case& c : cases) {
    storage = std::make_shared<FailingStorage>();
    storage->Put(kEnabledKey, 1);
    storage->Put(kStoragePathKey, std::wstring(L"/rec"));
    storage->Put(kConfirmKey, 1);
    if (!c.failingKey.empty()) storage->failReads.insert(c.failingKey);
    storage->FailBeginLoad(c.failOpen);
    storage->failClose = c.failClose;
    oxtest::LogCapture log;
    EXPECT_EQ(Ask(), c.answer) << c.name;
    if (c.failClose) {
      EXPECT_TRUE(log.Contains(kPrefix + L"Error while closing storage exception: close failed", 300)) << c.name;
    } else {
      EXPECT_TRUE(log.Contains(kPrefix + L"Error while accessing storage exception: ", 300)) << c.name;
    }
    // Storage holds 1 and Ask() starts with true, so false shows that a failed read resets the
    // flag.
    if (c.failingKey == kConfirmKey) EXPECT_FALSE(confirm) << c.name;
    // A failed read must still be followed by the close, whereas after a failed open there is
    // nothing to close.
    EXPECT_EQ(storage->Calls().back() == "Synchronize:", c.closed) << c.name;
  }
}

}  // namespace

}  // namespace oxtest::auto_recording_settings_test
