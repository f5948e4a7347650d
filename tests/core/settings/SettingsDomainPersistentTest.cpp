/*
 * Checks when a persistent settings domain reads from and writes to its storage, and when a change
 * stays in memory. A PropertyHandler sits over the domain, and a recording storage notes the calls
 * that reach it, so tests can compare both the resulting value and the exact writes. The flag
 * word, type code, default value and edition of a property decide what happens. Tests create the
 * domain, add properties, then load; changes made before the load do not reach the storage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RecordingStorage.h"
#include "core/runtime/Edition.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PropertyHandler.h"
#include "core/settings/SettingsDomainPersistent.h"
#include "support/LogCapture.h"

namespace oxtest::settings_domain_persistent_test {

namespace {

using oxhelper::PropertyFlags;
using oxhelper::PropertyHandler;
using oxhelper::SettingsDomainPersistent;
using oxtest::RecordingStorage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first word selects which properties the domain persists: a property flagged 0x2 belongs to
// the user kind, one flagged 0x1 to the machine kind.
constexpr PropertyFlags kUserKind{2, 0};
constexpr PropertyFlags kMachineKind{1, 0};

oxhelper::ByteArrayTuple Bytes(std::string_view text) { return oxhelper::MakeByteArrayTuple(text); }

// A handler over a real persistent domain with a recording storage.
class PersistentDomainTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  // The edition is process-wide, so the value set by an edition test must not leak into the next
  // test.
  void TearDown() override { oxhelper::SetEdition(oxhelper::kApplicationEdition); }

  // Has to run before AddProperty and Load, which use the handler created here.
  void Make(PropertyFlags kind = kUserKind) {
    domain = std::make_shared<SettingsDomainPersistent>(kind);
    handler = std::make_shared<PropertyHandler>(domain);
  }
  // A failing ASSERT_EQ returns from this helper only; the calling test continues.
  void Load(PropertyFlags filter = {}) { ASSERT_EQ(handler->LoadFromStorage(storage, filter), 1); }
  void Set(const std::wstring& name, const SettingsValue& value, bool memoryOnly = false) {
    handler->SetProperty(name, value, memoryOnly, oxhelper::ChangedByUser);
  }
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& call : storage->Calls()) {
      // rfind with position 0 tests for a prefix. Reads and Synchronize calls are left out, so
      // expectations list just the changes.
      if (call.rfind("Set", 0) == 0 || call.rfind("Save", 0) == 0 || call.rfind("Delete", 0) == 0) {
        out.push_back(call);
      }
    }
    return out;
  }

  std::shared_ptr<RecordingStorage> storage = std::make_shared<RecordingStorage>();
  std::shared_ptr<SettingsDomainPersistent> domain;
  std::shared_ptr<PropertyHandler> handler;
};

TEST_F(PersistentDomainTest, DefaultDeletesTheEntryAndAnUnchangedValueIsNotWrittenAgain) {
  Make();
  handler->AddProperty(L"Port", std::int32_t{5939}, 0x2, 2);
  Load();

  Set(L"Port", std::int32_t{80});
  // Setting 80 again equals the current value, so the list below still holds a single SetInt.
  Set(L"Port", std::int32_t{80});
  EXPECT_THAT(Writes(), ElementsAre("SetInt:Port"));
  EXPECT_EQ(std::get<std::int32_t>(storage->Stored(L"Port")), 80);

  // 5939 is the default. The entry is deleted instead of written, and reading then falls back to
  // the default.
  Set(L"Port", std::int32_t{5939});
  EXPECT_THAT(Writes(), ElementsAre("SetInt:Port", "DeleteValue:Port"));
  EXPECT_FALSE(oxhelper::IsDefined(storage->Stored(L"Port")));
  EXPECT_EQ(handler->GetInt(L"Port"), 5939);
  // Going back to the default still records who made the change.
  EXPECT_EQ(domain->GetChangedBy(L"Port"), oxhelper::ChangedByUser);
}

TEST_F(PersistentDomainTest, NeverReadIsWrittenButNotLoadedAndNeverStoredIsLoadedButNotWritten) {
  storage->Put(L"NotRead", std::int32_t{7});
  storage->Put(L"NotStored", std::int32_t{8});
  Make();
  // 0x40 blocks loading and 0x20 blocks writing. The stored 7 is therefore ignored in favour of
  // the default 1, while the stored 8 is taken over.
  handler->AddProperty(L"NotRead", std::int32_t{1}, 0x2 | 0x40, 2);
  handler->AddProperty(L"NotStored", std::int32_t{1}, 0x2 | 0x20, 2);
  Load();

  EXPECT_EQ(handler->GetInt(L"NotRead"), 1);
  EXPECT_EQ(handler->GetInt(L"NotStored"), 8);

  Set(L"NotRead", std::int32_t{3});
  Set(L"NotStored", std::int32_t{4});
  EXPECT_THAT(Writes(), ElementsAre("SetInt:NotRead"));
  EXPECT_EQ(handler->GetInt(L"NotStored"), 4);  // changed in memory all the same
}

TEST_F(PersistentDomainTest, PropertiesOutsideTheKindOrWithoutStorageFormStayInMemory) {
  Make(kMachineKind);
  // Four different reasons not to write: a flag of the other kind, type code 0, type code 3 that
  // matches no storage operation, and a memory-only change to an otherwise storable property.
  handler->AddProperty(L"UserOnly", std::int32_t{0}, 0x2, 2);
  handler->AddProperty(L"Untyped", std::int32_t{0}, 0x1, 0);
  handler->AddProperty(L"Odd", std::int32_t{0}, 0x1, 3);
  handler->AddProperty(L"Machine", std::int32_t{0}, 0x1, 2);
  Load();

  Set(L"UserOnly", std::int32_t{1});
  Set(L"Untyped", std::int32_t{1});
  Set(L"Odd", std::int32_t{1});
  Set(L"Machine", std::int32_t{1}, /*memoryOnly=*/true);
  EXPECT_THAT(Writes(), IsEmpty());
  for (const wchar_t* name : {L"UserOnly", L"Untyped", L"Odd", L"Machine"}) EXPECT_EQ(handler->GetInt(name), 1) << name;
}

TEST_F(PersistentDomainTest, ChangesBeforeTheFirstLoadStayInMemoryAndTheLoadOverwritesThem) {
  storage->Put(L"Name", std::wstring(L"stored"));
  Make();
  handler->AddProperty(L"Name", std::wstring(), 0x2, 8);
  Set(L"Name", std::wstring(L"early"));
  // Before the load the domain has no storage to talk to, so not even a read is recorded.
  EXPECT_THAT(storage->Calls(), IsEmpty());
  Load();
  EXPECT_EQ(handler->GetString(L"Name"), L"stored");
}

TEST_F(PersistentDomainTest, WrongAlternativeIsRefusedAndChangesNothing) {
  Make();
  handler->AddProperty(L"Count", std::int32_t{2}, 0x2, 2);
  Load();
  EXPECT_THROW(Set(L"Count", std::wstring(L"two")), oxhelper::SettingsValueTypeError);
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_EQ(handler->GetInt(L"Count"), 2);
  // The domain still holds no value of its own; the 2 read above is the property's default.
  EXPECT_FALSE(oxhelper::IsDefined(domain->GetValue(L"Count")));
}

TEST_F(PersistentDomainTest, StorageFailuresAreLoggedAndTheValueChangesInMemory) {
  Make();
  handler->AddProperty(L"Level", std::int32_t{100}, 0x2, 2);
  Load();
  storage->FailWrites(true);
  oxtest::LogCapture log;

  // The storage error is logged rather than thrown to the caller, and the new value takes effect
  // regardless.
  Set(L"Level", std::int32_t{50});
  EXPECT_EQ(handler->GetInt(L"Level"), 50);
  EXPECT_TRUE(log.Contains(L"SettingsDomainPersistent::SetPropInternal() save to storage exception: synchronize failed",
                           300));

  // 100 is the default, so this goes through the delete branch, which has its own log text.
  Set(L"Level", std::int32_t{100});
  EXPECT_EQ(handler->GetInt(L"Level"), 100);
  EXPECT_TRUE(log.Contains(L"SettingsDomainPersistent::SetPropInternal() DeleteValue exception: synchronize failed",
                           300));
}

TEST_F(PersistentDomainTest, LoadWithoutStorageKeepsDefaultsAndBeginLoadFailureIsLogged) {
  Make();
  handler->AddProperty(L"A", std::int32_t{1}, 0x2, 2);
  // Without a storage the load reports 0 and leaves the defaults in place.
  EXPECT_EQ(handler->LoadFromStorage(nullptr, {}), 0);
  EXPECT_EQ(handler->GetInt(L"A"), 1);
  EXPECT_EQ(domain->GetStorage(), nullptr);

  storage->Put(L"A", std::int32_t{9});
  // A failed begin does not abort the load: the helper still expects 1, the stored 9 is read, and
  // Synchronize is the last call.
  storage->FailBeginLoad(true);
  oxtest::LogCapture log;
  Load();
  EXPECT_TRUE(log.Contains(L"SettingsDomainPersistent::LoadFromStorage() load from storage exception: begin load failed",
                           300));
  EXPECT_EQ(handler->GetInt(L"A"), 9);
  EXPECT_EQ(storage->Calls().back(), "Synchronize:");
}

TEST_F(PersistentDomainTest, FilterSkipsPropertiesThatCarryAllItsBits) {
  storage->Put(L"Synced", std::int32_t{5});
  storage->Put(L"Plain", std::int32_t{6});
  Make();
  handler->AddProperty(L"Synced", std::int32_t{0}, 0x2 | 0x8, 2);
  handler->AddProperty(L"Plain", std::int32_t{0}, 0x2, 2);
  // Synced carries 0x8 and is skipped, so it keeps its default 0. Plain lacks that bit and loads
  // 6.
  Load(PropertyFlags{0x8, 0});
  EXPECT_EQ(handler->GetInt(L"Synced"), 0);
  EXPECT_EQ(handler->GetInt(L"Plain"), 6);
}

// Every type code goes through its own storage operation and reads back whole.
struct TypeCase {
  // Must suit the alternative held by both values below, as the domain refuses a value of another
  // type.
  std::uint32_t typeCode;
  SettingsValue defaultValue;
  // Has to differ from the default, or the set would not produce a write.
  SettingsValue value;
  const char* writeCall;
};

class PersistentDomainTypeTest : public PersistentDomainTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PersistentDomainTypeTest, WritesAndLoadsWithTheOperationOfItsTypeCode) {
  const TypeCase& c = GetParam();
  Make();
  handler->AddProperty(L"Key", c.defaultValue, 0x2, c.typeCode);
  Load();
  Set(L"Key", c.value);
  EXPECT_THAT(Writes(), ElementsAre(std::string(c.writeCall) + ":Key"));
  // 0x180 covers the two encryption bits, 128 and 256. For 136 the mask gives 128, so the storage
  // must have received the full code 136; for 66 it gives 0, meaning a plain write.
  EXPECT_EQ(storage->EncryptedWith(L"Key"), (c.typeCode & 0x180) ? c.typeCode : 0u);

  // A second settings object over the same storage reads it back.
  auto secondDomain = std::make_shared<SettingsDomainPersistent>(kUserKind);
  // A fresh handler and domain have no values in memory, so equality proves that the storage form
  // is complete.
  auto second = std::make_shared<PropertyHandler>(secondDomain);
  second->AddProperty(L"Key", c.defaultValue, 0x2, c.typeCode);
  ASSERT_EQ(second->LoadFromStorage(storage, {}), 1);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(second->GetPropertyValue(L"Key"), c.value));
}

// Codes are sums: an element type from 1 to 32, plus 64 for a vector, plus 128 or 256 for
// encryption. For example 194 = 128 + 64 + 2 is an encrypted int vector and 264 = 256 + 8 an
// encrypted string. Adding a code needs a row here with the storage call it should use.
INSTANTIATE_TEST_SUITE_P(
    AllTypeCodes, PersistentDomainTypeTest,
    ::testing::Values(
        TypeCase{1, 0.5, 2.25, "SetDouble"}, TypeCase{2, std::int32_t{0}, std::int32_t{-3}, "SetInt"},
        TypeCase{4, std::int64_t{0}, std::int64_t{0x123456789}, "SetInt64"},
        TypeCase{8, std::wstring(), std::wstring(L"text"), "SetString"}, TypeCase{16, false, true, "SetInt"},
        TypeCase{32, Bytes(""), Bytes("\x01\x02"), "SetByteArray"},
        TypeCase{66, std::vector<std::int32_t>{}, std::vector<std::int32_t>{1, 2}, "SetIntVector"},
        TypeCase{68, std::vector<std::int64_t>{}, std::vector<std::int64_t>{1LL << 40}, "SetInt64Vector"},
        TypeCase{72, std::vector<std::wstring>{}, std::vector<std::wstring>{L"a", L"b"}, "SetStringVector"},
        TypeCase{80, std::vector<bool>{}, std::vector<bool>{true, false}, "SetBoolVector"},
        TypeCase{96, std::vector<oxhelper::ByteArrayTuple>{}, std::vector<oxhelper::ByteArrayTuple>{Bytes("xy")},
                 "SetByteArrayVector"},
        TypeCase{136, std::wstring(), std::wstring(L"secret"), "SaveEncryptedString"},
        TypeCase{264, std::wstring(), std::wstring(L"secret"), "SaveEncryptedString"},
        TypeCase{160, Bytes(""), Bytes("key"), "SaveEncryptedByteArray"},
        TypeCase{288, Bytes(""), Bytes("key"), "SaveEncryptedByteArray"},
        TypeCase{194, std::vector<std::int32_t>{}, std::vector<std::int32_t>{7}, "SaveEncryptedIntVector"},
        TypeCase{322, std::vector<std::int32_t>{}, std::vector<std::int32_t>{7}, "SaveEncryptedIntVector"},
        TypeCase{200, std::vector<std::wstring>{}, std::vector<std::wstring>{L"p"}, "SaveEncryptedStringVector"},
        TypeCase{328, std::vector<std::wstring>{}, std::vector<std::wstring>{L"p"}, "SaveEncryptedStringVector"}));

TEST_F(PersistentDomainTest, BoolIsStoredAsIntAndAnyNonZeroReadsTrue) {
  // 7 rather than 1 shows that the load tests for non-zero instead of comparing with 1.
  storage->Put(L"Flag", std::int32_t{7});
  Make();
  handler->AddProperty(L"Flag", false, 0x2, 16);
  Load();
  EXPECT_TRUE(handler->GetBool(L"Flag"));
  Set(L"Flag", false);  // back to the default: deleted
  EXPECT_THAT(Writes(), ElementsAre("DeleteValue:Flag"));
}

// The edition rules: which flag words are written and loaded.
struct EditionCase {
  std::uint32_t edition;
  // Combined with 0x2 in the test, so the kind matches and the edition rule alone decides.
  std::uint32_t flagWord;
  bool storedBefore;  // the storage holds a value when the set runs
  bool written;
  bool loaded;
};

class PersistentDomainEditionTest : public PersistentDomainTest, public ::testing::WithParamInterface<EditionCase> {};

TEST_P(PersistentDomainEditionTest, EditionBitsGateWritesAndLoads) {
  const EditionCase& c = GetParam();
  // Set before the property is added and loaded, so both the load and the later write run under
  // this edition.
  oxhelper::SetEdition(c.edition);
  if (c.storedBefore) storage->Put(L"Key", std::int32_t{3});
  Make();
  handler->AddProperty(L"Key", std::int32_t{1}, 0x2 | c.flagWord, 2);
  Load();
  // The stored value is 3 and the default 1, so the result tells whether the load happened.
  EXPECT_EQ(handler->GetInt(L"Key"), c.loaded ? 3 : 1);

  // 9 differs from both 3 and 1. A missing SetInt therefore means the write was blocked, not that
  // the value was unchanged or the default.
  Set(L"Key", std::int32_t{9});
  EXPECT_EQ(!storage->CallsStartingWith("SetInt").empty(), c.written);
  EXPECT_EQ(handler->GetInt(L"Key"), 9);
}

// Loading and writing are judged separately: edition 25 without a flag loads but does not write,
// and edition 26 without a flag does the reverse. The two rows with edition 2 and 0x2000 differ
// only in whether a value was stored beforehand.
INSTANTIATE_TEST_SUITE_P(
    Editions, PersistentDomainEditionTest,
    ::testing::Values(EditionCase{21, 0, true, true, true},          // this application: no edition rule
                      EditionCase{2, 0, true, false, false},         // no edition bit
                      EditionCase{3, 0x100, true, true, true},       // its edition bit
                      EditionCase{2, 0x2000, true, true, true},      // kept while the storage holds a value
                      EditionCase{2, 0x2000, false, false, false},   // ... and not written without one
                      EditionCase{10, 0x1000, true, true, true}, EditionCase{20, 0x100, true, false, false},
                      EditionCase{11, 0x2000, true, true, true}, EditionCase{25, 0, true, false, true},
                      EditionCase{25, 0x100, true, true, true}, EditionCase{5, 0x800, true, false, true},
                      EditionCase{5, 0, true, false, false}, EditionCase{26, 0x4000, true, true, true},
                      EditionCase{26, 0, true, true, false}));

TEST_F(PersistentDomainTest, DumpShowsHeaderAndChangedByWhateverTheVerbosity) {
  Make();
  handler->AddProperty(L"A", std::int32_t{0}, 0x2, 2);
  handler->AddProperty(L"B", std::int32_t{0}, 0x2, 2);
  Load();
  Set(L"A", std::int32_t{4});
  handler->SetProperty(L"B", std::int32_t{5}, false, oxhelper::ChangedByLogic);

  const std::wstring header =
      L"UUID:\t\t00000000-0000-0000-0000-000000000000\nName:\t\tPersistent Domain\nPriority:\t0\nType:\t\tPersistent\n";
  // At verbosity 0 the values are left out, but the header and the changed-by lines remain. The
  // empty filter lets both names through.
  EXPECT_EQ(domain->Dump(0, {}), header + L"\t\t\tA: ChangedByUser\n\t\t\tB: ChangedByLogic\n");
  // Verbosity 1 adds the value line. The filter applies to both sections, so A appears in neither.
  EXPECT_EQ(domain->Dump(1, [](const std::wstring& n) { return n == L"B"; }),
            header + L"\t\t\tB: 5\n\t\t\tB: ChangedByLogic\n");
}

}  // namespace

}  // namespace oxtest::settings_domain_persistent_test
