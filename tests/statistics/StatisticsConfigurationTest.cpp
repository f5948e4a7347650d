// The statistics configuration: lists applied once the client id is known,
// replaced by later ones, listeners called at once or when their event
// becomes enabled, payloads that cannot be read or name no event, the order
// of lists applied on two threads, and the process's one configuration.

#include "statistics/StatisticsConfiguration.h"

#include "core/runtime/Logging.h"
#include "core/settings/OwnWendrakeID.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/StatisticsEventRegistry.h"
#include "statistics/StatisticsTestDoubles.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::statistics_configuration_test {

namespace {

using oxclientbase::StatisticsConfiguration;
using oxhelper::StatisticsEvent;
namespace CK = oxclientbase::ClientSettingsKeys;

// Both helpers read the library's constant when they are called, so nothing here depends on it
// during static initialisation.
const StatisticsEvent& StartEvent() { return oxclientbase::kEventNetStrtStat; }
const StatisticsEvent& SessionEvent() { return oxclientbase::kEventNetSessStat; }

// The codes must spell the same key as the constant above: a list names an event by its texts, and
// equal codes lead to the same id.
const std::string kStartPayload = EventListPayload({{"OX", "NET", "STRT", "STAT"}});
const std::string kSessionPayload = EventListPayload({{"OX", "NET", "SESS", "STAT"}});

// Counts the calls of a listener, each with its flag.
struct Calls {
  // Guards calls, because a listener runs on whichever thread delivers the list. Tests that
  // deliver on their own thread read calls directly.
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, bool>> calls;

  // The returned function keeps a pointer to this object, so the object has to outlive every
  // signal that can still reach the connection.
  StatisticsConfiguration::Listener Listener() {
    return [this](const StatisticsEvent& event, bool enabled) {
      std::lock_guard lock(mutex);
      calls.emplace_back(event.GetId(), enabled);
    };
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// Each test gets its own configuration, settings and adapter. Connect has to run in the
// constructor because it is what makes the factory fill in the adapter that Deliver uses.
class StatisticsConfigurationTest : public ::testing::Test {
 protected:
  StatisticsConfigurationTest() {
    // With the own ID and the session's client id both 0 there is no client id yet, so a list
    // delivered now waits until a test sets one.
    oxhelper::SetOwnWendrakeID(*settings, 0, L"");
    configuration->Connect(factory.Factory(), settings);
  }
  // Some tests leave an own ID behind, such as the last case of AKnownClientIdAppliesAtOnce with
  // 9, so it goes back to 0 here.
  ~StatisticsConfigurationTest() override { oxhelper::SetOwnWendrakeID(*settings, 0, L""); }

  // A change to a value other than 0 also releases a waiting list, inside this call: the tests
  // look at the result on the next line.
  void SetSessionId(int id) { SetStatisticsSetting(*settings, CK::ClientIdOfSession, id); }
  void Deliver(const std::string& payload) { factory.adapter->Deliver(payload); }

  // The configuration does not keep the settings alive, so the fixture has to own them for as long
  // as lists are to be applied.
  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeStatisticsSettings();
  AdapterFactoryRecord factory;
  std::shared_ptr<StatisticsConfiguration> configuration = StatisticsConfiguration::Create();
};

TEST_F(StatisticsConfigurationTest, TheAdapterIsMadeForFeatureOneAndRegisteredWithItsCallback) {
  EXPECT_EQ(factory.calls, 1);
  EXPECT_EQ(factory.feature, 1u);
  // Key 1 is the one key asked for, as a byte array; a value delivered under another key is
  // ignored.
  EXPECT_EQ(factory.keys, (std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>{
                              {1, oxclientbase::ConfigurationValueKind::ByteArray}}));
  EXPECT_EQ(factory.adapter->Registered(), 1);
  EXPECT_TRUE(factory.adapter->HasCallback());
}

TEST_F(StatisticsConfigurationTest, AListWaitsForTheClientIdAndIsAppliedOnce) {
  Calls start;
  configuration->AddListener(StartEvent(), start.Listener(), false);

  // Both ids are 0, so the payload is only kept. Nothing is signalled until SetSessionId(7) below.
  Deliver(kStartPayload);
  EXPECT_FALSE(configuration->IsEnabled(StartEvent())) << "no client id yet";
  SetSessionId(7);
  EXPECT_TRUE(configuration->IsEnabled(StartEvent()));
  EXPECT_EQ(start.calls, (std::vector<std::pair<std::int32_t, bool>>{{StartEvent().GetId(), true}}));
  // The waiting list was used up when the id became 7, so the change from 7 to 8 finds nothing to
  // apply. The delivery after it equals the last payload and is dropped.
  SetSessionId(8);
  Deliver(kStartPayload);
  EXPECT_EQ(start.Count(), 1u) << "later changes and the same payload again apply nothing";

  // An event registered after the list was applied is not enabled.
  EXPECT_FALSE(configuration->IsEnabled(StatisticsEvent("OX", "TEST", "LATE", "E")));

  // A list without the event disables it, without a signal.
  Deliver(kSessionPayload);
  EXPECT_FALSE(configuration->IsEnabled(StartEvent()));
  EXPECT_TRUE(configuration->IsEnabled(SessionEvent()));
  // Listeners hear only of enabling. Code that has to notice an event being switched off must ask
  // IsEnabled.
  EXPECT_EQ(start.Count(), 1u);
}

TEST_F(StatisticsConfigurationTest, AKnownClientIdAppliesAtOnce) {
  // One id other than 0 is enough, whether it is the session's or the own ID; a list waits only
  // while both are 0.
  struct Case {
    const char* name;
    int sessionId;
    std::uint32_t ownId;
    bool applied;
  };
  const std::vector<Case> cases = {
      {"both 0", 0, 0, false}, {"session", 7, 0, true}, {"own ID", 0, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new configuration for each case: one that had already received kStartPayload would drop it
    // as unchanged, and the case would prove nothing.
    auto fresh = StatisticsConfiguration::Create();
    AdapterFactoryRecord record;
    // Both ids are set before Connect, so the delivery itself has to apply the list; no later
    // change of a setting could do it.
    SetSessionId(c.sessionId);
    oxhelper::SetOwnWendrakeID(*settings, c.ownId, L"");
    fresh->Connect(record.Factory(), settings);
    record.adapter->Deliver(kStartPayload);
    EXPECT_EQ(fresh->IsEnabled(StartEvent()), c.applied);
  }
}

TEST_F(StatisticsConfigurationTest, OfListsWaitingForTheClientIdTheLastOneIsApplied) {
  Calls start;
  configuration->AddListener(StartEvent(), start.Listener(), false);
  Deliver(kStartPayload);
  // Only one waiting list is held, and this one takes the place of the first.
  Deliver(kSessionPayload);
  SetSessionId(7);
  EXPECT_TRUE(configuration->IsEnabled(SessionEvent()));
  EXPECT_FALSE(configuration->IsEnabled(StartEvent()));
  // Had the first list been applied and then replaced, this listener would have been called once;
  // 0 shows that it was dropped unread.
  EXPECT_EQ(start.Count(), 0u);
}

TEST_F(StatisticsConfigurationTest, ListenersAreCalledAtOnceOnlyWhenAskedAndTheEventIsEnabled) {
  SetSessionId(7);
  Deliver(kStartPayload);
  Calls atOnce;
  Calls later;
  Calls disabled;
  configuration->AddListener(StartEvent(), atOnce.Listener(), true);
  configuration->AddListener(StartEvent(), later.Listener(), false);
  // Asking for a call at once does nothing while the event is disabled, but the listener stays
  // connected and is called by the next list that names the event.
  configuration->AddListener(SessionEvent(), disabled.Listener(), true);
  EXPECT_EQ(atOnce.calls, (std::vector<std::pair<std::int32_t, bool>>{{StartEvent().GetId(), true}}));
  EXPECT_EQ(later.Count(), 0u);
  EXPECT_EQ(disabled.Count(), 0u);

  Deliver(EventListPayload({{"OX", "NET", "SESS", "STAT"}, {"OX", "NET", "STRT", "STAT"}}));
  // START was enabled before this list, yet its listeners are called again: an applied list
  // signals the events it names, not just the newly enabled ones. So atOnce goes from 1 to 2 and
  // later from 0 to 1.
  EXPECT_EQ(atOnce.Count(), 2u);
  EXPECT_EQ(later.Count(), 1u);
  EXPECT_EQ(disabled.Count(), 1u);
}

TEST_F(StatisticsConfigurationTest, PayloadsThatAreNoNewListChangeNothing) {
  SetSessionId(7);
  Deliver(kStartPayload);
  Calls start;
  // Added without a call at once, so any count above 0 would mean that one of the deliveries below
  // was applied as a list.
  configuration->AddListener(StartEvent(), start.Listener(), false);
  factory.adapter->Deliver(std::nullopt);  // a value of another kind
  // An empty value does not count as an empty list, which would have disabled START.
  factory.adapter->Deliver(std::string());
  // If key 2 were accepted, this list would disable START, which it does not name.
  factory.adapter->Deliver(kSessionPayload, 2);  // another key
  EXPECT_TRUE(configuration->IsEnabled(StartEvent()));
  EXPECT_EQ(start.Count(), 0u);
}

TEST_F(StatisticsConfigurationTest, AnUnreadablePayloadIsLoggedAndKeepsTheEnabledSet) {
  SetSessionId(7);
  Deliver(kStartPayload);
  LogCapture log;
  std::string cut = kSessionPayload;
  // Without its last byte the payload still carries a length that counts that byte, so reading
  // finds one byte fewer than announced.
  cut.resize(cut.size() - 1);
  EXPECT_NO_THROW(Deliver(cut));
  EXPECT_TRUE(log.Contains(L"StatisticsConfiguration::ReceiveConfiguration: unreadable payload: "
                           L"ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer",
                           300));
  // A failed read leaves the enabled set as it was, neither emptied nor filled with the part that
  // could be read.
  EXPECT_TRUE(configuration->IsEnabled(StartEvent()));
  EXPECT_FALSE(configuration->IsEnabled(SessionEvent()));

  // It still counts as the last payload: the same again is no change.
  log.Clear();
  EXPECT_NO_THROW(Deliver(cut));
  EXPECT_FALSE(log.Contains(L"unreadable payload"));
  // The whole payload differs from the cut one remembered last, so it is read and applied: a bad
  // payload does not block the good one after it.
  Deliver(kSessionPayload);
  EXPECT_TRUE(configuration->IsEnabled(SessionEvent()));
}

TEST_F(StatisticsConfigurationTest, EntriesThatNameNoEventEnableNothing) {
  SetSessionId(7);
  Calls none;
  // An event of empty codes has id 0, the id shared by everything that names no event. If a list
  // could enable id 0, one bad entry would enable all of those together.
  const StatisticsEvent noEvent("", "", "", "");
  configuration->AddListener(noEvent, none.Listener(), false);
  // Three texts, a retired key, four empty codes; then one event.
  Deliver(EventListPayload(
      {{"OX", "NET", "STRT"}, {"OX", "CHAT", "CPR", "NCR"}, {"", "", "", ""}, {"OX", "NET", "SESS", "STAT"}}));
  EXPECT_FALSE(configuration->IsEnabled(noEvent));
  // The entry after the three useless ones is still read, so a bad entry does not end the list.
  EXPECT_TRUE(configuration->IsEnabled(SessionEvent()));
  EXPECT_EQ(none.Count(), 0u);
}

TEST_F(StatisticsConfigurationTest, AListenerMaySubscribeWhileItIsCalled) {
  SetSessionId(7);
  Calls inner;
  std::vector<boost::signals2::connection> added;
  // Calling AddListener from inside a listener works only if the configuration holds no lock of
  // its own that AddListener needs while it signals.
  configuration->AddListener(StartEvent(), [&](const StatisticsEvent&, bool) {
    added.push_back(configuration->AddListener(SessionEvent(), inner.Listener(), true));
  }, false);
  std::atomic<bool> done{false};
  // The delivery has its own thread so that a deadlock shows up as a failed wait in Eventually and
  // not as a test that hangs in Deliver.
  std::thread deliverer([&] {
    Deliver(EventListPayload({{"OX", "NET", "SESS", "STAT"}, {"OX", "NET", "STRT", "STAT"}}));
    done = true;
  });
  ASSERT_TRUE(Eventually([&] { return done.load(); })) << "the listener could not subscribe";
  deliverer.join();
  EXPECT_EQ(added.size(), 1u);
  // The one call is the one made on subscribing. A second would mean that SESS, named before START
  // in the list, was signalled only after this listener had been added.
  EXPECT_EQ(inner.Count(), 1u) << "called at once: its event is enabled";
}

TEST_F(StatisticsConfigurationTest, ListsAppliedOnTwoThreadsSignalInTheOrderTheyWereApplied) {
  SetSessionId(7);
  std::mutex mutex;
  std::condition_variable changed;
  bool firstEntered = false;
  bool release = false;
  std::vector<std::string> order;
  configuration->AddListener(StartEvent(), [&](const StatisticsEvent&, bool) {
    std::unique_lock lock(mutex);
    order.push_back("first list");
    firstEntered = true;
    changed.notify_all();
    // Keeps the first list's signal unfinished until release is set. The wait gives up the mutex,
    // so the test thread can read order meanwhile.
    changed.wait(lock, [&] { return release; });
  }, false);
  configuration->AddListener(SessionEvent(), [&](const StatisticsEvent&, bool) {
    std::lock_guard lock(mutex);
    order.push_back("second list");
  }, false);

  std::thread first([&] { Deliver(kStartPayload); });
  {
    std::unique_lock lock(mutex);
    // Once the first listener has been entered the first list is known to be applied, so the
    // delivery started below is certain to be the second.
    changed.wait(lock, [&] { return firstEntered; });
  }
  // The second list is applied at once; its listener waits for the first's.
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    Deliver(kSessionPayload);
    secondDone = true;
  });
  // Deliver returns on the second thread while the first listener still blocks. The second signal
  // is left pending, so a slow listener does not hold up another delivering thread.
  EXPECT_TRUE(Eventually([&] { return secondDone.load(); })) << "the second list waited for the first's listener";
  // The enabled set already follows the second list although its listener has not run: IsEnabled
  // can be ahead of the signals.
  EXPECT_TRUE(configuration->IsEnabled(SessionEvent()));
  EXPECT_FALSE(configuration->IsEnabled(StartEvent()));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, std::vector<std::string>{"first list"});
    // Set under the mutex, so the first listener cannot test the condition, miss the change and
    // sleep through the notification.
    release = true;
    changed.notify_all();
  }
  first.join();
  second.join();
  // After both joins no other thread touches order, so it is read without the lock.
  EXPECT_EQ(order, (std::vector<std::string>{"first list", "second list"}));
}

TEST_F(StatisticsConfigurationTest, WithoutSettingsAListIsNotApplied) {
  auto fresh = StatisticsConfiguration::Create();
  AdapterFactoryRecord record;
  {
    auto gone = MakeStatisticsSettings();
    SetStatisticsSetting(*gone, CK::ClientIdOfSession, 7);
    // The session id is 7, so a missing client id cannot be the reason that nothing is applied.
    // The settings end with this block because the configuration does not own them.
    fresh->Connect(record.Factory(), gone);
  }
  record.adapter->Deliver(kStartPayload);
  EXPECT_FALSE(fresh->IsEnabled(StartEvent()));
}

TEST(StatisticsConfigurationProcess, OneConfigurationConnectedOnceUntilItsShutdown) {
  // The configuration belongs to the process, so whatever an earlier test left in it has to go
  // first.
  StatisticsConfiguration::ResetForTesting();
  const auto first = StatisticsConfiguration::Get();
  ASSERT_TRUE(first);
  EXPECT_EQ(StatisticsConfiguration::Get(), first);

  auto settings = MakeStatisticsSettings();
  SetStatisticsSetting(*settings, CK::ClientIdOfSession, 7);
  AdapterFactoryRecord record;
  StatisticsConfiguration::Init(record.Factory(), settings);
  // The second Init is ignored and does not call the factory; otherwise two adapters would feed
  // one configuration.
  StatisticsConfiguration::Init(record.Factory(), settings);
  EXPECT_EQ(record.calls, 1);
  Calls start;
  // Declared after start and so destroyed before it: the listener is disconnected while the object
  // it points to still exists.
  boost::signals2::scoped_connection subscription =
      StatisticsConfiguration::Subscribe(StartEvent(), start.Listener(), false);
  record.adapter->Deliver(kStartPayload);
  EXPECT_EQ(start.Count(), 1u);

  StatisticsConfiguration::Shutdown();
  EXPECT_FALSE(StatisticsConfiguration::Get());
  // After the shutdown Subscribe hands back an unconnected connection, even with a call at once
  // requested, so callers need no check of their own.
  EXPECT_FALSE(StatisticsConfiguration::Subscribe(StartEvent(), start.Listener(), true).connected());
  // The adapter's callback holds the configuration weakly; a list after the shutdown applies nothing.
  EXPECT_FALSE(first->IsEnabled(SessionEvent()));
  record.adapter->Deliver(kSessionPayload);
  EXPECT_FALSE(first->IsEnabled(SessionEvent()));
  // Get stays null after a shutdown, so this reset is needed for later tests in the same process.
  StatisticsConfiguration::ResetForTesting();
}

}  // namespace

}  // namespace oxtest::statistics_configuration_test
