/*
 * Exercises the property handler, which takes a value from a provider if that gives one, then from
 * an enforced domain, the persistent domain and the default. A set is refused for an enforced
 * name, else offered to an interceptor, then handed to the persistent domain, and announced last
 * by signals that carry the previous value. A recording double stands in for the persistent
 * domain, so tests can inspect both the arguments it received and the value read back. The handler
 * is held by a shared pointer, which LoadFromStorage requires.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PropertyHandler.h"
#include "support/LogCapture.h"

namespace oxtest::property_handler_test {

namespace {

// The storage is opaque to the handler: a distinct, never dereferenced pointer.
std::shared_ptr<oxhelper::StorageInterface> MakeStorageToken() {
  // The returned pointer shares ownership of the int, so tokens alive at the same time have
  // different addresses, and each is released as the int it really is.
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<oxhelper::StorageInterface>(owner, reinterpret_cast<oxhelper::StorageInterface*>(owner.get()));
}

using oxhelper::PropertyFlags;
using oxhelper::PropertyHandler;
using ::testing::ElementsAre;
using ::testing::Pair;

// Records what the handler hands to the persistent domain and keeps every value
// it is given (the storage rules are not the handler's business).
class RecordingPersistentDomain : public oxhelper::SettingsDomainBase, public oxhelper::ISettingsDomainPersistent {
 public:
  // Holds copies of the arguments of one SetPropInternal call, so a test can compare calls after
  // later sets have changed the values.
  struct SetCall {
    std::wstring name;
    PropertyFlags flags;
    SettingsValue newValue, current, defaultValue;
    bool skip;
    int count;
    PropertyFlags kind;
    std::shared_ptr<oxhelper::StorageInterface> storage;
    oxhelper::PropertyChangedBy changedBy;
  };

  explicit RecordingPersistentDomain(PropertyFlags kind)
      : SettingsDomainBase(oxhelper::SettingsDomainPersistentType, "Persistent Domain", 0, {}), m_kind(kind) {}

  void SetPropInternal(const std::wstring& name, const PropertyFlags& flags, const SettingsValue& newValue,
                       const SettingsValue& current, const SettingsValue& defaultValue, bool skip, int count,
                       const PropertyFlags& kind, const std::shared_ptr<oxhelper::StorageInterface>& storage,
                       oxhelper::PropertyChangedBy changedBy) override {
    // Recorded before the possible throw, so a rejected set still shows up in the list.
    calls.push_back({name, flags, newValue, current, defaultValue, skip, count, kind, storage, changedBy});
    // Plays a domain that refuses a value's type. The throw comes before SetValue, so the old
    // value stays.
    if (rejectStrings && newValue.index() == SettingsValueIndex::String) throw std::bad_variant_access();
    SetValue(name, newValue);
    SetChangedBy(name, changedBy);
  }
  bool LoadFromStorage(const std::shared_ptr<oxhelper::StorageInterface>& storage, const PropertyFlags& filter,
                       const std::shared_ptr<PropertyHandler>& handler) override {
    m_storage = storage;
    loadHandler = handler;
    // The prepared values are stored whether or not there is a storage. The result reports just
    // whether the storage was non-null, which the handler passes on as 1 or 0.
    for (const auto& [name, value] : toLoad) SetValue(name, value);
    return storage != nullptr;
  }
  void SetStorage(const std::shared_ptr<oxhelper::StorageInterface>& storage) override { m_storage = storage; }
  std::shared_ptr<oxhelper::StorageInterface> GetStorage() const override { return m_storage; }
  PropertyFlags GetKind() const override { return m_kind; }
  oxhelper::PropertyChangedBy GetChangedBy(const std::wstring& name) const override {
    auto it = m_changedBy.find(name);
    // A name without a recorded origin counts as changed by the user.
    return it == m_changedBy.end() ? oxhelper::ChangedByUser : it->second;
  }
  void SetChangedBy(const std::wstring& name, oxhelper::PropertyChangedBy by) override { m_changedBy[name] = by; }

  std::vector<SetCall> calls;
  // What LoadFromStorage puts into the domain, in place of reading a real storage.
  std::vector<std::pair<std::wstring, SettingsValue>> toLoad;
  // Weak: the handler owns this domain, a strong reference back would keep both.
  std::weak_ptr<PropertyHandler> loadHandler;
  bool rejectStrings = false;

 private:
  PropertyFlags m_kind;
  std::shared_ptr<oxhelper::StorageInterface> m_storage;
  std::map<std::wstring, oxhelper::PropertyChangedBy> m_changedBy;
};

class PropertyHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The level is process-wide and one test raises it, so each test starts again from 0, at which
    // the handler's messages of level 300 get through.
    oxhelper::SetLogLevel(0);
    domain = std::make_shared<RecordingPersistentDomain>(oxhelper::kMachineSettingsKind);
    // The test keeps its own pointer to the domain and can therefore read or fill this layer
    // behind the handler's back.
    handler = std::make_shared<PropertyHandler>(domain);
    // The last two numbers become the property's flags: this one reads back as
    // PropertyFlags(0x40000001, 2).
    handler->AddProperty(L"Count", std::int32_t{7}, 0x40000001, 2);
    handler->AddProperty(L"Flag", false, 1, 16);
    handler->AddProperty(L"Name", std::wstring(L"default"), 1, 8);
  }
  std::shared_ptr<oxhelper::SettingsDomainBase> AttachEnforced(const std::wstring& name, SettingsValue value) {
    // The new domain defines this one name, so other properties stay unenforced.
    auto enforced =
        std::make_shared<oxhelper::SettingsDomainBase>(oxhelper::SettingsDomainEnforced, "Policy", 0,
                                                       oxhelper::SettingsDomainUuid{});
    enforced->SetValue(name, std::move(value));
    handler->AttachEnforcedDomain(enforced);
    return enforced;
  }

  std::shared_ptr<RecordingPersistentDomain> domain;
  std::shared_ptr<PropertyHandler> handler;
};

TEST_F(PropertyHandlerTest, LayersDecideTheEffectiveValue) {
  EXPECT_EQ(handler->GetInt(L"Count"), 7);
  // Written straight into the layer, past the handler, so no interceptor, signal or enforcement
  // check is involved.
  domain->SetValue(L"Count", std::int32_t{9});
  EXPECT_EQ(handler->GetInt(L"Count"), 9);
  EXPECT_EQ(std::get<std::int32_t>(handler->GetPropertyValue(L"Count", true)), 7);  // persistent skipped
  // GetDomainValue reports the registered default, even while the persistent layer holds 9.
  EXPECT_EQ(std::get<std::int32_t>(handler->GetDomainValue(L"Count")), 7);
  EXPECT_FALSE(handler->HasEnforcedDomains());

  AttachEnforced(L"Count", std::int32_t{11});
  EXPECT_TRUE(handler->HasEnforcedDomains());
  EXPECT_TRUE(handler->IsEnforced(L"Count"));
  EXPECT_FALSE(handler->IsEnforced(L"Name"));
  EXPECT_EQ(handler->GetInt(L"Count"), 11);
  EXPECT_EQ(handler->GetString(L"Name"), L"default");

  // An unknown name has no value anywhere.
  EXPECT_EQ(handler->GetPropertyValue(L"Missing").index(), SettingsValueIndex::Undefined);
}

TEST_F(PropertyHandlerTest, EnforcedPropertyRefusesEverySet) {
  AttachEnforced(L"Count", std::int32_t{11});
  int fired = 0;
  // The signal slot and the interceptor below share one counter, so a final 0 proves that
  // enforcement is checked before either gets its turn.
  handler->ConnectIntPropertyChanged(L"Count", [&](const std::wstring&, int) { ++fired; }, 0);
  handler->ConnectSetInterceptor(L"Count", [&](const std::wstring&, const SettingsValue&,
                                               const PropertyHandler::CommitCallback&) {
    ++fired;
    return true;
  });
  oxtest::LogCapture capture;
  handler->SetProperty(L"Count", std::int32_t{3}, false, oxhelper::ChangedByUser);

  EXPECT_TRUE(capture.Contains(L"PropertyHandler tried to change enforced property 'Count'", 300));
  // The refused set never gets as far as the persistent domain.
  EXPECT_TRUE(domain->calls.empty());
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(handler->GetInt(L"Count"), 11);

  // The message is kept back when the level is above 300.
  oxhelper::SetLogLevel(400);
  capture.Clear();
  handler->SetProperty(L"Count", std::int32_t{3}, false, oxhelper::ChangedByUser);
  EXPECT_TRUE(capture.Lines().empty());
  oxhelper::SetLogLevel(0);
}

TEST_F(PropertyHandlerTest, TypedGettersAcceptOnlyTheirAlternative) {
  handler->AddProperty(L"I64", std::int64_t{1} << 40, 1, 4);
  handler->AddProperty(L"D", 2.5, 1, 1);
  handler->AddProperty(L"Bytes", oxhelper::MakeByteArrayTuple("abc"), 1, 32);
  handler->AddProperty(L"One", std::int32_t{1}, 1, 2);
  handler->AddProperty(L"Undefined", SettingsValue{}, 1, 2);

  oxtest::LogCapture capture;
  EXPECT_EQ(handler->GetInt64(L"I64"), std::int64_t{1} << 40);
  EXPECT_EQ(handler->GetDouble(L"D"), 2.5);
  EXPECT_EQ(oxhelper::ByteArrayView(handler->GetByteArrayPtrTuple(L"Bytes")), "abc");
  EXPECT_TRUE(capture.Lines().empty());

  struct Case {
    std::function<bool()> neutral;
    const wchar_t* message;
  };
  // The getters do not convert between types: int 1 is not true, false is not 0, and int 1 is not
  // widened to 64 bits or to a double. A mismatch, an undefined value and an unknown name are
  // treated alike: a neutral result and one message of level 300 naming getter and property.
  const std::vector<Case> cases = {
      {[&] { return handler->GetBool(L"One") == false; }, L"GetBool failed for One"},
      {[&] { return handler->GetInt(L"Flag") == 0; }, L"GetInt failed for Flag"},
      {[&] { return handler->GetString(L"Count").empty(); }, L"GetString failed for Count"},
      {[&] { return handler->GetInt64(L"One") == 0; }, L"GetInt64 failed for One"},
      {[&] { return handler->GetDouble(L"One") == 0.0; }, L"GetDouble failed for One"},
      {[&] {
         auto bytes = handler->GetByteArrayPtrTuple(L"Name");
         return bytes.first == 0 && !bytes.second;
       },
       L"GetByteArrayPtrTuple failed for Name"},
      {[&] { return handler->GetInt(L"Undefined") == 0; }, L"GetInt failed for Undefined"},
      {[&] { return handler->GetBool(L"Missing") == false; }, L"GetBool failed for Missing"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the single expected line must come from this call.
    capture.Clear();
    // Evaluated before the lines are read, because the message is produced by this call.
    EXPECT_TRUE(c.neutral()) << c.message;
    const auto lines = capture.Lines();
    // Fatal, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_EQ(lines[0], std::make_pair(300, std::wstring(c.message)));
  }
}

TEST_F(PropertyHandlerTest, SetHandsTheLayersToThePersistentDomain) {
  auto storage = MakeStorageToken();
  domain->SetStorage(storage);
  handler->SetProperty(L"Count", std::int32_t{8}, true, oxhelper::ChangedByLogic);
  handler->SetProperty(L"Count", std::int32_t{9}, false, oxhelper::ChangedByUser);

  ASSERT_EQ(domain->calls.size(), 2u);
  // A reference into the vector: use it before the next SetProperty, which appends a call and may
  // move the elements.
  const auto& first = domain->calls[0];
  EXPECT_EQ(first.name, L"Count");
  // The flags are the ones given in SetUp, looked up by name, since SetProperty takes none.
  EXPECT_EQ(first.flags, PropertyFlags(0x40000001, 2));
  EXPECT_EQ(std::get<std::int32_t>(first.newValue), 8);
  EXPECT_EQ(std::get<std::int32_t>(first.current), 7);
  EXPECT_EQ(std::get<std::int32_t>(first.defaultValue), 7);
  EXPECT_TRUE(first.skip);
  // The default domain alone defines the name at this point.
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.kind, oxhelper::kMachineSettingsKind);
  EXPECT_EQ(first.storage, storage);
  EXPECT_EQ(first.changedBy, oxhelper::ChangedByLogic);
  // The double stored the 8 from the first call, so the second call finds it as the current value,
  // while the default stays 7.
  EXPECT_EQ(std::get<std::int32_t>(domain->calls[1].current), 8);
  EXPECT_FALSE(domain->calls[1].skip);
  EXPECT_EQ(handler->GetInt(L"Count"), 9);

  // A second ordinary domain that defines the name is counted, and the
  // Default Domain still gives the default.
  auto extra = std::make_shared<oxhelper::SettingsDomainBase>(0, "Extra", 1, oxhelper::SettingsDomainUuid{});
  extra->SetValue(L"Count", std::int32_t{100});
  handler->AttachDomain(extra);
  // The default domain and Extra make 2. The persistent domain holds 9 for this name by now but is
  // not counted.
  EXPECT_EQ(handler->CountDomainsDefining(L"Count"), 2);
  handler->SetProperty(L"Count", std::int32_t{1}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(domain->calls.back().count, 2);
  // Extra's 100 must not be mistaken for the default.
  EXPECT_EQ(std::get<std::int32_t>(domain->calls.back().defaultValue), 7);

  // An unregistered name still reaches the persistent domain, with zero flags.
  handler->SetProperty(L"Unknown", true, false, oxhelper::ChangedByUser);
  EXPECT_EQ(domain->calls.back().flags, PropertyFlags());
  EXPECT_EQ(handler->GetPropertyFlags(L"Unknown"), PropertyFlags());
}

TEST_F(PropertyHandlerTest, ChangeSignalsCarryThePreviousValue) {
  std::vector<std::pair<std::wstring, int>> ints;
  std::vector<SettingsValue> values;
  // The 0 connects without an immediate call, so what is collected below comes from the sets.
  handler->ConnectIntPropertyChanged(L"Count", [&](const std::wstring& n, int v) { ints.emplace_back(n, v); }, 0);
  handler->ConnectValueChanged(L"Count", [&](const std::wstring&, const SettingsValue& v) { values.push_back(v); },
                               0);
  handler->SetProperty(L"Count", std::int32_t{8}, false, oxhelper::ChangedByUser);
  handler->SetProperty(L"Count", std::int32_t{8}, false, oxhelper::ChangedByUser);  // same value fires too

  // The first set goes from 7 to 8 and announces 7; the second goes from 8 to 8 and announces 8.
  EXPECT_THAT(ints, ElementsAre(Pair(L"Count", 7), Pair(L"Count", 8)));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(std::get<std::int32_t>(values[0]), 7);
  EXPECT_EQ(handler->GetInt(L"Count"), 8);  // the new value is read through the getters
}

TEST_F(PropertyHandlerTest, OnlyTheFirstConnectedTypedSignalIsConsidered) {
  int intCalls = 0, stringCalls = 0, valueCalls = 0;
  handler->ConnectIntPropertyChanged(L"Name", [&](const std::wstring&, int) { ++intCalls; }, 0);
  handler->ConnectStringPropertyChanged(L"Name", [&](const std::wstring&, std::wstring) { ++stringCalls; }, 0);
  handler->ConnectValueChanged(L"Name", [&](const std::wstring&, const SettingsValue&) { ++valueCalls; }, 0);
  handler->SetProperty(L"Name", std::wstring(L"x"), false, oxhelper::ChangedByUser);
  // The int signal has a slot and is the one considered, but the value is a string, so it does not
  // fire, and the string signal is not tried in its place. The untyped signal lies outside this
  // choice and fires regardless.
  EXPECT_EQ(intCalls, 0);
  EXPECT_EQ(stringCalls, 0);
  EXPECT_EQ(valueCalls, 1);

  // Once the int slot is gone, the string signal is the first that qualifies.
  auto boolConnection = handler->ConnectBoolPropertyChanged(L"Flag", [&](const std::wstring&, bool) {}, 0);
  std::vector<std::wstring> strings;
  auto other = handler->ConnectStringPropertyChanged(
      L"Flag", [&](const std::wstring&, std::wstring s) { strings.push_back(s); }, 0);
  boolConnection.disconnect();
  handler->SetProperty(L"Flag", true, false, oxhelper::ChangedByUser);
  EXPECT_TRUE(strings.empty());  // the value is a bool, so the string signal does not fire
}

TEST_F(PropertyHandlerTest, TriggerOnConnectCallsTheWholeSignal) {
  std::vector<std::string> calls;
  handler->ConnectBoolPropertyChanged(L"Flag", [&](const std::wstring&, bool v) { calls.push_back("a"); }, 0);
  handler->ConnectBoolPropertyChanged(L"Flag", [&](const std::wstring&, bool v) { calls.push_back("b"); }, 0);
  handler->ConnectBoolPropertyChanged(
      L"Flag", [&](const std::wstring& n, bool v) { calls.push_back("c" + std::string(v ? "1" : "0")); },
      oxhelper::ConnectAndTrigger);
  // Triggering runs the slots connected earlier as well, in order of connection, so a and b are
  // called again by someone else's connect. The 0 shows that the current value, false, is passed.
  EXPECT_THAT(calls, ElementsAre("a", "b", "c0"));

  std::vector<std::wstring> strings;
  handler->ConnectStringPropertyChanged(L"Name", [&](const std::wstring&, std::wstring v) { strings.push_back(v); },
                                        oxhelper::ConnectAndTrigger);
  EXPECT_THAT(strings, ElementsAre(L"default"));

  // The auxiliary signal fires only through its trigger.
  std::vector<bool> aux;
  handler->ConnectAuxBoolSignal(L"Flag", [&](const std::wstring&, bool v) { aux.push_back(v); },
                                oxhelper::ConnectAndTrigger);
  handler->SetProperty(L"Flag", true, false, oxhelper::ChangedByUser);
  // The set to true leaves no second entry, so the one call came from connecting.
  EXPECT_THAT(aux, ElementsAre(false));

  // A connection to an unregistered name is dead at once.
  int unknownCalls = 0;
  auto dead = handler->ConnectValueChanged(
      L"Nobody", [&](const std::wstring&, const SettingsValue&) { ++unknownCalls; }, oxhelper::ConnectAndTrigger);
  EXPECT_FALSE(dead.connected());
  // The set itself is not refused for an unregistered name; there is just no slot left to call.
  handler->SetProperty(L"Nobody", std::int32_t{1}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(unknownCalls, 0);
}

TEST_F(PropertyHandlerTest, InterceptorDecidesWhatIsStored) {
  int changes = 0;
  handler->ConnectIntPropertyChanged(L"Count", [&](const std::wstring&, int) { ++changes; }, 0);

  // Refuses without committing.
  auto refuse = handler->ConnectSetInterceptor(
      L"Count", [](const std::wstring&, const SettingsValue&, const PropertyHandler::CommitCallback&) {
        return false;
      });
  // The interceptor returned false without committing, so the value stays 7 and the domain sees no
  // call at all.
  handler->SetProperty(L"Count", std::int32_t{1}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(handler->GetInt(L"Count"), 7);
  EXPECT_TRUE(domain->calls.empty());
  // Disconnected before the next one is added, so that a single interceptor decides each set.
  refuse.disconnect();

  // Commits another value and refuses the proposed one.
  auto clamp = handler->ConnectSetInterceptor(
      L"Count", [](const std::wstring& n, const SettingsValue& v, const PropertyHandler::CommitCallback& commit) {
        // For the proposed 99 this commits min(99, 50) = 50. Returning false then stops the
        // handler from storing 99 over it.
        commit(n, std::min(std::get<std::int32_t>(v), 50));
        return false;
      });
  handler->SetProperty(L"Count", std::int32_t{99}, false, oxhelper::ChangedByLogic);
  EXPECT_EQ(handler->GetInt(L"Count"), 50);
  ASSERT_EQ(domain->calls.size(), 1u);
  // The commit callback takes no origin, so the one given to SetProperty has to be carried
  // through.
  EXPECT_EQ(domain->calls[0].changedBy, oxhelper::ChangedByLogic);
  clamp.disconnect();
  // Neither the refusal nor the committed 50 was announced: a value stored through the callback
  // with a result of false fires no change signal.
  EXPECT_EQ(changes, 0);

  // Lets the value through, with change signals.
  SettingsValue seen;
  handler->ConnectSetInterceptor(L"Count", [&](const std::wstring&, const SettingsValue& v,
                                               const PropertyHandler::CommitCallback&) {
    seen = v;
    // With true the handler itself stores the proposed value and fires the signals.
    return true;
  });
  handler->SetProperty(L"Count", std::int32_t{3}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(std::get<std::int32_t>(seen), 3);
  EXPECT_EQ(handler->GetInt(L"Count"), 3);
  EXPECT_EQ(changes, 1);
}

TEST_F(PropertyHandlerTest, InterceptorMaySetThePropertyItself) {
  // The lock is released while the interceptor runs, so a nested set does not deadlock.
  bool nested = false;
  handler->ConnectSetInterceptor(L"Count", [&](const std::wstring& n, const SettingsValue&,
                                               const PropertyHandler::CommitCallback&) {
    // The nested set runs this interceptor again. The flag lets that inner call through, so 42 is
    // stored and the recursion ends after one level.
    if (nested) return true;
    nested = true;
    handler->SetProperty(n, std::int32_t{42}, false, oxhelper::ChangedByUser);
    // The outer set is refused, otherwise its 1 would overwrite the 42 stored by the nested one.
    return false;
  });
  handler->SetProperty(L"Count", std::int32_t{1}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(handler->GetInt(L"Count"), 42);
}

TEST_F(PropertyHandlerTest, RejectedValueLeavesNoSignalAndNoLock) {
  domain->rejectStrings = true;
  int changes = 0;
  handler->ConnectValueChanged(L"Name", [&](const std::wstring&, const SettingsValue&) { ++changes; }, 0);
  // The domain's exception reaches the caller of SetProperty unchanged.
  EXPECT_THROW(handler->SetProperty(L"Name", std::wstring(L"x"), false, oxhelper::ChangedByUser),
               std::bad_variant_access);
  // The signal comes after the store, so a store that throws announces nothing.
  EXPECT_EQ(changes, 0);
  domain->rejectStrings = false;
  handler->SetProperty(L"Name", std::wstring(L"y"), false, oxhelper::ChangedByUser);  // the lock was released
  EXPECT_EQ(handler->GetString(L"Name"), L"y");
}

TEST_F(PropertyHandlerTest, ValueProviderComesFirstAndFallsBackWhenItGivesNothing) {
  AttachEnforced(L"Count", std::int32_t{11});
  std::optional<SettingsValue> provided = SettingsValue(std::int32_t{5});
  // The slot captures the optional by reference, so the reset below changes its answer without a
  // new connection.
  handler->ConnectValueProvider(L"Count", [&](const std::wstring&) { return provided; });
  // The provider's 5 wins even over the enforced 11.
  EXPECT_EQ(handler->GetInt(L"Count"), 5);
  provided.reset();
  // An empty optional means no answer, and the ordinary layers decide again, beginning with the
  // enforced one.
  EXPECT_EQ(handler->GetInt(L"Count"), 11);
}

TEST_F(PropertyHandlerTest, ReRegisteringDropsSignalsAndSetsTheNewDefault) {
  int calls = 0;
  handler->ConnectValueChanged(L"Count", [&](const std::wstring&, const SettingsValue&) { ++calls; }, 0);
  // Registering an existing name starts it afresh: the new flags and the default 70 replace the
  // old ones, and slots connected before are gone. Code that registers again must connect again.
  handler->AddProperty(L"Count", std::int32_t{70}, 2, 2);
  handler->SetProperty(L"Count", std::int32_t{1}, false, oxhelper::ChangedByUser);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(handler->GetPropertyFlags(L"Count"), PropertyFlags(2, 2));
  EXPECT_EQ(std::get<std::int32_t>(handler->GetDomainValue(L"Count")), 70);

  handler->SetPropertyFlags(L"Count", PropertyFlags(5, 6));
  EXPECT_EQ(handler->GetPropertyFlags(L"Count"), PropertyFlags(5, 6));
  handler->SetPropertyFlags(L"Missing", PropertyFlags(5, 6));
  // Setting flags on an unknown name does nothing; in particular it does not register the name.
  EXPECT_FALSE(handler->HasProperty(L"Missing"));
}

TEST_F(PropertyHandlerTest, VisitWalksNamesInOrderWithEffectiveValues) {
  handler->AddProperty(L"apple", std::int32_t{1}, 2, 2);  // code-unit order: upper case first
  // Stored in the persistent layer, so the visit has to report this text and not the registered
  // default.
  domain->SetValue(L"Name", std::wstring(L"stored"));
  std::vector<std::wstring> names;
  std::wstring nameValue;
  handler->ForEachProperty(
      [&](const std::wstring& n, const PropertyFlags& f, const SettingsValue& v) {
        names.push_back(n);
        if (n == L"Name") nameValue = std::get<std::wstring>(v);
      },
      true);
  EXPECT_THAT(names, ElementsAre(L"Count", L"Flag", L"Name", L"apple"));
  EXPECT_EQ(nameValue, L"stored");
}

TEST_F(PropertyHandlerTest, LoadGivesTheHandlerToTheDomainAndAnnouncesDefaults) {
  domain->toLoad = {{L"Count", std::int32_t{12}}};
  std::vector<int> counts;
  std::vector<std::wstring> names;
  handler->ConnectIntPropertyChanged(L"Count", [&](const std::wstring&, int v) { counts.push_back(v); }, 0);
  handler->ConnectValueChanged(L"Flag", [&](const std::wstring& n, const SettingsValue&) { names.push_back(n); }, 0);

  EXPECT_EQ(handler->LoadFromStorage(MakeStorageToken(), PropertyFlags()), 1);
  // The handler passes a shared pointer to itself, so the domain receives the same object the
  // fixture holds.
  EXPECT_EQ(domain->loadHandler.lock(), handler);
  // Loading put 12 into the domain without going through SetProperty. A slot therefore has to ask
  // the getters for the loaded value, as the check of GetInt below does.
  EXPECT_THAT(counts, ElementsAre(7));  // the default, not the loaded value
  EXPECT_THAT(names, ElementsAre(L"Flag"));
  EXPECT_EQ(handler->GetInt(L"Count"), 12);
  // The double returns false for a null storage, which the handler reports as 0.
  EXPECT_EQ(handler->LoadFromStorage(nullptr, PropertyFlags()), 0);

  // Not owned by a shared pointer: no self-reference to hand out.
  PropertyHandler loose(std::make_shared<RecordingPersistentDomain>(oxhelper::kUserSettingsKind));
  // This handler lives on the stack, so it has no shared owner from which the pointer for the
  // domain could be made.
  EXPECT_THROW(loose.LoadFromStorage(nullptr, PropertyFlags()), std::bad_weak_ptr);
}

TEST_F(PropertyHandlerTest, NamesOfKindAndDomains) {
  struct Case {
    PropertyFlags kind;
    const wchar_t* name;
  };
  // Both numbers of the kind must match. 3 has the bits of 1 and 2 but is neither kind, and {1, 1}
  // fails through its second number.
  for (const Case& c : {Case{{1, 0}, L"MachineSettings"}, Case{{2, 0}, L"UserSettings"},
                        Case{{3, 0}, L"UnknownSettings"}, Case{{1, 1}, L"UnknownSettings"}}) {
    PropertyHandler h(std::make_shared<RecordingPersistentDomain>(c.kind));
    EXPECT_EQ(h.GetSettingsKindName(), c.name);
    EXPECT_EQ(h.GetSettingsName(), c.name);
  }

  // The default and the persistent domain have names of their own, but these do not count as
  // custom.
  EXPECT_EQ(handler->GetCustomDomainName(), "");
  handler->AttachDomain(std::make_shared<oxhelper::SettingsDomainBase>(0, "", 0, oxhelper::SettingsDomainUuid{}));
  AttachEnforced(L"Count", std::int32_t{1});  // named "Policy"
  // The ordinary domain attached first has an empty name, so the search passes over it and goes on
  // to the enforced domain.
  EXPECT_EQ(handler->GetNonDefaultDomainName(), "Policy");
  handler->AttachDomain(std::make_shared<oxhelper::SettingsDomainBase>(0, "Site", 0, oxhelper::SettingsDomainUuid{}));
  EXPECT_EQ(handler->GetCustomDomainName(), "Site");  // the ordinary list is searched first
}

TEST(PropertyHandlerFactory, PersistentDomainComesFromTheRegisteredFactory) {
  // The factory is process-wide. The test therefore begins by clearing it, and clears it again at
  // the end so that later tests do not inherit it.
  PropertyHandler::SetPersistentDomainFactory({});
  EXPECT_FALSE(PropertyHandler::HasPersistentDomainFactory());
  // Without a factory the constructor throws instead of leaving a handler that has no persistent
  // domain.
  EXPECT_THROW(PropertyHandler(oxhelper::kUserSettingsKind, 0), oxhelper::CException);

  std::vector<std::pair<PropertyFlags, int>> requests;
  // Captures a local vector by reference, so this factory must be replaced before the test
  // returns.
  PropertyHandler::SetPersistentDomainFactory([&](const PropertyFlags& kind, int reserved) {
    requests.emplace_back(kind, reserved);
    return std::make_shared<RecordingPersistentDomain>(kind);
  });
  auto h = std::make_shared<PropertyHandler>(oxhelper::kUserSettingsKind, 4);
  EXPECT_EQ(h->GetSettingsKindName(), L"UserSettings");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, oxhelper::kUserSettingsKind);
  // The constructor's second argument is handed to the factory unchanged.
  EXPECT_EQ(requests[0].second, 4);
  EXPECT_EQ(h->GetDefaultDomain()->GetName(), "Default Domain");

  // A factory that returns null is treated like a missing one.
  PropertyHandler::SetPersistentDomainFactory([](const PropertyFlags&, int) { return nullptr; });
  EXPECT_THROW(PropertyHandler(oxhelper::kUserSettingsKind, 0), oxhelper::CException);
  PropertyHandler::SetPersistentDomainFactory({});
}

TEST_F(PropertyHandlerTest, ConcurrentSetsOfDifferentPropertiesAndReads) {
  // The recording double is not thread-safe in its call list; use a quiet one.
  struct Quiet : RecordingPersistentDomain {
    using RecordingPersistentDomain::RecordingPersistentDomain;
    // Stores the value and keeps no record, so sets from different threads share no call list.
    void SetPropInternal(const std::wstring& name, const PropertyFlags&, const SettingsValue& v, const SettingsValue&,
                         const SettingsValue&, bool, int, const PropertyFlags&,
                         const std::shared_ptr<oxhelper::StorageInterface>&, oxhelper::PropertyChangedBy) override {
      SetValue(name, v);
    }
  };
  auto h = std::make_shared<PropertyHandler>(std::make_shared<Quiet>(oxhelper::kMachineSettingsKind));
  // P0 to P3 are registered and connected before the threads start, so the threads do nothing but
  // set and read.
  for (int i = 0; i < 4; ++i) h->AddProperty(L"P" + std::to_wstring(i), std::int32_t{0}, 1, 2);
  // Atomic, because the slots of different properties can run at the same time on the setting
  // threads.
  std::atomic<int> fired{0};
  for (int i = 0; i < 4; ++i) {
    h->ConnectIntPropertyChanged(L"P" + std::to_wstring(i), [&](const std::wstring&, int) { ++fired; }, 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring name = L"P" + std::to_wstring(t);
      for (int i = 1; i <= 500; ++i) {
        h->SetProperty(name, std::int32_t{i}, false, oxhelper::ChangedByUser);
        // Reads the neighbour's property while its own thread is writing it; thread 3 wraps round
        // to P0.
        h->GetInt(L"P" + std::to_wstring((t + 1) % 4));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each property has a single writer whose last value is 500, so the result does not depend on
  // how the threads interleave.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h->GetInt(L"P" + std::to_wstring(i)), 500);
  // 4 threads * 500 sets fire 2000 signals, so none may be lost or doubled under contention.
  EXPECT_EQ(fired.load(), 2000);
}

}  // namespace

}  // namespace oxtest::property_handler_test
