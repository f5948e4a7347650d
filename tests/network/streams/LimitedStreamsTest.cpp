// Send pacing of stream types over router carriers, on the world's manual clocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "network/session/CarrierControl.h"
#include "network/streams/LimitedStreams.h"
#include "platform/Clock.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::streamstest::limited_streams_test {
namespace {

using oxhelper::CarrierType;
using oxnetwork::LimitedStreams;

// Two manual clocks drive these tests and they move separately. The platform clock is what NowMs()
// reads, so it dates the entries of the pacing window; the world's clock runs the wake-up timer. A
// test that ages the window moves the first, a test that waits for a wake-up moves the second.
class LimitedStreamsTest : public ::testing::Test {
 protected:
  // The initialiser of previousClock installs the manual clock, so platformClock has to be
  // declared before it. Members are initialised in order of declaration, and limited, the last
  // one, is thus created with the manual clock in place.
  LimitedStreamsTest() : previousClock(oxplatform::SetClock(platformClock)) {}
  ~LimitedStreamsTest() override {
    // Destroyed here and not with the other members, because its destructor should still run on
    // the manual clock. The process-wide clock goes back right after it.
    limited.reset();
    oxplatform::SetClock(previousClock);
  }

  void OnCarrier(CarrierType type) { remote = world.Remote(*session, {type}); }
  // Moves the timers only: NowMs() stands still meanwhile, so a time computed from start stays
  // valid across several calls. The pump then runs the handlers that became due.
  void Advance(std::int64_t ms) {
    world.clock->Advance(boost::posix_time::milliseconds(ms));
    world.Pump();
  }

  // Declared first and so destroyed last; it still captures what the other members log in their
  // destructors.
  LogCapture log;
  std::shared_ptr<oxplatform::ManualClock> platformClock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previousClock;
  StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  std::shared_ptr<oxasiolib::RemoteSession> remote;
  int wakeUps = 0;
  // The callback captures this and counts in wakeUps, which is declared earlier and therefore
  // already zero when the object is created.
  std::shared_ptr<LimitedStreams> limited =
      LimitedStreams::Create(session, world.io, [this] { ++wakeUps; }, world.clock->Factory());
};

TEST_F(LimitedStreamsTest, ConfigurationGroupsTypesAtTheLowestRate) {
  struct Case {
    std::wstring text;
    std::vector<std::uint32_t> rates;  // of types 0, 1, 14, 15
  };
  // The number before the colon is a bit mask of stream types: 16385 is 16384 + 1, bits 14 and 0.
  // Type 0 is also in the entry 1:8000, and the first two cases show that it gets the lower 5000
  // whichever entry comes first.
  const std::vector<Case> cases = {
      {L"16385:5000;1:8000", {5000, 0, 5000, 0}},
      {L"1:8000;16385:5000", {5000, 0, 5000, 0}},
      {L" 2: 700;32768:0;0:900;49152", {0, 700, 0, 0}},  // rate 0, mask 0 and no ':' are skipped
      {L"-1:-5;3:abc", {0, 0, 0, 0}},                      // no rate is no pacing
      {L"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    limited->ApplyConfiguration(c.text, false);
    // The text comes back unchanged, including entries that were skipped while reading it.
    EXPECT_EQ(limited->GetConfiguration(), c.text);
    const std::vector<std::uint32_t> types = {0, 1, 14, 15};
    for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(limited->GetRate(types[i]), c.rates[i]) << types[i];
  }
  // Applied again because the last case left an empty configuration. Types 0 and 14 are both in
  // mask 16385, while type 1 is in neither mask.
  limited->ApplyConfiguration(L"16385:5000;1:8000", false);
  EXPECT_TRUE(limited->SharesGroup(0, 14));
  EXPECT_FALSE(limited->SharesGroup(0, 1));
}

TEST_F(LimitedStreamsTest, ARouterCarrierPacesATypeToItsRate) {
  OnCarrier(CarrierType::Router);
  ASSERT_TRUE(limited->IsLimiting());
  limited->ApplyConfiguration(L"16384:1000", false);
  const std::uint64_t start = LimitedStreams::NowMs();
  limited->CalcLimitedNextSend(14, 600);
  // The first 600 bytes alone set no waiting time; 0 means that the type may send now.
  EXPECT_EQ(limited->GetNextSend(14), 0u);
  limited->CalcLimitedNextSend(14, 600);
  // Both sends count from the first one: 1200 bytes at 1000 bytes/s take 1200 ms, so the next send
  // is due at start + 1200.
  EXPECT_EQ(limited->GetNextSend(14), start + 1200);
  EXPECT_EQ(limited->GetNextSend(15), 0u);  // unpaced type

  // The send loop waits and is woken at that time, once.
  limited->ScheduleSend(start + 1200);
  limited->ScheduleSend(start + 1500);  // later than the wake-up already set: nothing new
  Advance(1199);
  EXPECT_EQ(wakeUps, 0);
  Advance(1);
  EXPECT_EQ(wakeUps, 1);
  Advance(1000);
  // By now 2200 ms have passed on the timer clock, beyond the 1500 asked for as well, and there
  // was still one wake-up.
  EXPECT_EQ(wakeUps, 1);
  limited->ScheduleSend(LimitedStreams::NowMs());  // due already: at once
  // No pump runs in between, so the callback has been called from within ScheduleSend().
  EXPECT_EQ(wakeUps, 2);
}

TEST_F(LimitedStreamsTest, TheWindowKeepsThreeSeconds) {
  OnCarrier(CarrierType::Router);
  limited->ApplyConfiguration(L"16384:1000", false);
  const std::uint64_t start = LimitedStreams::NowMs();
  limited->CalcLimitedNextSend(14, 3000);
  platformClock->AdvanceMilliseconds(2999);
  limited->CalcLimitedNextSend(14, 100);  // the first entry is 2999 ms old: still counted
  // The window holds 3000 + 100 bytes, which take 3100 ms at 1000 bytes/s, counted from its oldest
  // entry at start.
  EXPECT_EQ(limited->GetNextSend(14), start + 3100);
  platformClock->AdvanceMilliseconds(1);
  // The first entry (3000 ms old) left; the second is the oldest now.
  limited->CalcLimitedNextSend(14, 100);
  // The two entries left are 100 bytes from start + 2999 and 100 bytes from start + 3000. Their
  // 200 bytes take 200 ms from the older one.
  EXPECT_EQ(limited->GetNextSend(14), start + 2999 + 200);

  // A later configuration replaces the groups, whose windows start empty.
  limited->ApplyConfiguration(L"16384:1000", false);
  limited->CalcLimitedNextSend(14, 600);
  EXPECT_EQ(limited->GetNextSend(14), 0u);
}

TEST_F(LimitedStreamsTest, AFastGroupsWindowDoesNotOverflow) {
  OnCarrier(CarrierType::Router);
  limited->ApplyConfiguration(L"16384:2000000000", false);
  const std::uint64_t start = LimitedStreams::NowMs();
  // The sum already exceeds 32 bits: 6,000,000,000 against a largest unsigned value of
  // 4,294,967,295, even before any conversion to milliseconds.
  for (int i = 0; i < 3; ++i) limited->CalcLimitedNextSend(14, 2'000'000'000);
  // 6e9 bytes at 2e9 bytes/s: 3000 ms after the first (32-bit products would wrap).
  EXPECT_EQ(limited->GetNextSend(14), start + 3000);
}

TEST_F(LimitedStreamsTest, OnlyARouterCarrierIsPacedAndBadTypesAreRefused) {
  for (CarrierType type : {CarrierType::UdpToPartner, CarrierType::UdpToRouter}) {
    auto record = world.Session();
    // The session has a router carrier too, so what counts is the carrier in use after the switch
    // and not the ones available.
    auto remoteSession = world.Remote(*record, {CarrierType::Router, type});
    remoteSession->GetCarrierContainer().SwitchToCarrier(type, [](bool) {}, nullptr);
    world.Pump();
    // Checked first so that the expectations below really speak about the carrier type of this
    // round.
    ASSERT_EQ(record->carrierControl->GetCarrierType(), type);
    auto streams = LimitedStreams::Create(record, world.io, {}, world.clock->Factory());
    streams->ApplyConfiguration(L"16384:1000", false);
    EXPECT_FALSE(streams->IsLimiting());
    streams->CalcLimitedNextSend(14, 5000);
    // With pacing, 10000 bytes at 1000 bytes/s would have set a time 10 seconds ahead.
    streams->CalcLimitedNextSend(14, 5000);
    EXPECT_EQ(streams->GetNextSend(14), 0u);
  }
  OnCarrier(CarrierType::Router);
  limited->CalcLimitedNextSend(27, 100);
  EXPECT_TRUE(log.Contains(L"LimitedStreams::CalcLimitedNextSend(): invalid streamtpye", 300));
}

TEST_F(LimitedStreamsTest, TheConfigurationGoesToThePartnerOnlyWhenAsked) {
  auto& pseudo = sessiontest::PseudoRouter(*session);
  session->partnerTakesMeetingCommands = true;
  const auto partner = oxhelper::ParticipantIdentifier::FromClientAndSession(123456789, 3);
  limited->ApplyConfiguration(L"16384:1000", false);
  limited->SendConfiguration(partner);
  // The partner could take the command; it is the false passed to ApplyConfiguration() that keeps
  // the configuration local.
  EXPECT_TRUE(pseudo.sent.empty());

  limited->ApplyConfiguration(L"16385:5000", true);
  limited->ApplyConfiguration(L"1:9000", false);  // the flag stays
  limited->SendConfiguration(partner);
  ASSERT_EQ(pseudo.sent.size(), 1u);
  oxhelper::BCommand sent;
  sent.Deserialize(pseudo.sent[0].GetData(), pseudo.sent[0].GetLength());
  EXPECT_EQ(sent.GetCommandType(), 20);
  EXPECT_EQ(sent.GetCommandClass(), 6);
  EXPECT_EQ(sent.GetParamInt(4).second, 0);
  // What goes out is the configuration in force when sending, not the one that was applied with
  // the flag.
  EXPECT_EQ(sent.GetParamString(100).second, L"1:9000");
  const auto bytes = sent.GetParam(2);
  EXPECT_EQ(oxhelper::ParticipantIdentifier::FromParamValue(bytes.first, bytes.second.get()), partner);

  limited->ReceivedConfiguration(sent);
  // The partner's 9000 is above the lower bound for received rates and is taken unchanged.
  EXPECT_EQ(limited->GetRate(0), 9000u);
}

// The partner's pacing cannot hold the device's streams to a trickle (one
// byte a second would keep a full packet back for nine hours); the
// configuration of the device's own side is taken as it stands.
TEST_F(LimitedStreamsTest, ThePartnersPacingHasALowerBound) {
  oxhelper::BCommand command(LimitedStreams::kConfigurationType);
  // 134217727 is 2^27 - 1, the types 0 to 26. Type 14 is therefore in both entries, and its 50000
  // does not lift it above the other entry's rate.
  command.AddParamString(LimitedStreams::kConfigurationParam, L"134217727:1;16384:50000");
  limited->ReceivedConfiguration(command);
  EXPECT_EQ(limited->GetRate(0), LimitedStreams::kMinPartnerRate);
  EXPECT_EQ(limited->GetRate(14), LimitedStreams::kMinPartnerRate) << "the lowest rate of its entries";
  EXPECT_TRUE(log.Contains(L"LimitedStreams::ReceivedConfiguration(): rate 1 below 1024 bytes/s, paced at 1024", 300));

  OnCarrier(CarrierType::Router);
  limited->CalcLimitedNextSend(14, 1024);
  limited->CalcLimitedNextSend(14, 32768);
  // 1024 + 32768 = 33792 bytes at 1024 bytes/s take 33 seconds, the longest wait these two sends
  // may cause.
  EXPECT_LE(limited->GetNextSend(14), LimitedStreams::NowMs() + 33'000);

  limited->ApplyConfiguration(L"16384:1", false);
  EXPECT_EQ(limited->GetRate(14), 1u);
}

TEST_F(LimitedStreamsTest, TheCountersAreLoggedWhenAllWereSeen) {
  OnCarrier(CarrierType::Router);
  limited->ApplyConfiguration(L"16384:1000", false);
  limited->CalcLimitedNextSend(14, 600);
  limited->CalcLimitedNextSend(14, 600);
  limited->CountWait(1200);
  // The destructor writes the line. The two sends are the calls above, the reached limit is the
  // second of them, and the wait with its 1200 ms comes from CountWait().
  limited.reset();
  EXPECT_TRUE(log.Contains(L"CStreamManager::~CStreamManager(): LimitedStreams: AccumulatedTime: 1200ms, 2 limited "
                           L"sends triggered 1 waits, 1 limits reached",
                           100));
}

}  // namespace
}  // namespace oxtest::streamstest::limited_streams_test
