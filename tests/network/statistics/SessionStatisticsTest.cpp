// The session statistics of a network session: the session-information
// command each second, what a stop writes, reports and counts, the
// end-of-session store with its line, event and master report, the GUI
// side's session command 13, and a record released without a stop.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/statistics/CStatisticManager.h"
#include "network/statistics/CStatistics.h"
#include "network/statistics/IIncomingConnectionLog.h"
#include "network/statistics/SessionStatistics.h"
#include "platform/Clock.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/StatisticsEvent.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/transport/RecordingRemoteSession.h"

namespace oxtest::session_statistics_test {
namespace {

using oxnetwork::CStatisticManager;
using oxnetwork::CStatistics;
using oxnetwork::RemoteSessionFigures;
using oxnetwork::SessionStatistics;

// Fixes the two texts the log line takes from its surroundings, so the lines a stop writes can be
// compared literally. The inherited constructors let Make() and the test of the released record
// build it like the product's class.
class TestSessionStatistics : public SessionStatistics {
 public:
  using SessionStatistics::SessionStatistics;

 protected:
  std::wstring GetConnectionLogUserText() override { return L"user"; }
  std::wstring GetConnectionLogDirectory() override { return L"/logs"; }
};

// Stands in for the session's bandwidth test with two constants. The latency is in microseconds
// while the end of a session reports milliseconds, so 1999 is expected to come out as 1 and 45000
// as 45.
class FixedBandwidthTest : public oxnetwork::IBandwidthTestMember {
 public:
  FixedBandwidthTest(oxnetwork::OXSessionInformation& session, std::int32_t capacity, std::uint32_t latency)
      : IBandwidthTestMember(session), m_capacity(capacity), m_latency(latency) {}
  // Results from the router are ignored: the two figures stay as constructed whatever arrives.
  void Received_RouterBandwidthResults(oxhelper::BCommand&) override {}
  std::int32_t GetCapacityEstimate() const override { return m_capacity; }
  std::uint32_t GetLatencyMicroseconds() const override { return m_latency; }

 private:
  const std::int32_t m_capacity;
  const std::uint32_t m_latency;
};

// One recorded call. The fields stand in the parameter order of WriteIncomingConnectionLine(),
// which fills them by position; two texts swapped here would still compile and only show as wrong
// values in the tests.
struct LogLine {
  std::wstring directory, partnerId, userText, partnerText3;
  boost::posix_time::ptime start, end;
  std::int32_t kind = 0;
  std::wstring partnerText1, partnerText2;
};

// Keeps the written lines in order. The fixture installs it process-wide through
// SetIncomingConnectionLog(), and its lines add up over all the statistics a single test makes.
class RecordingConnectionLog : public oxnetwork::IIncomingConnectionLog {
 public:
  void WriteIncomingConnectionLine(const std::wstring& directory, const std::wstring& partnerId,
                                   const std::wstring& userText, const std::wstring& partnerText3,
                                   const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                   std::int32_t kind, const std::wstring& partnerText1,
                                   const std::wstring& partnerText2) override {
    std::lock_guard lock(m_mutex);
    m_lines.push_back({directory, partnerId, userText, partnerText3, start, end, kind, partnerText1, partnerText2});
  }
  // Returns a copy taken under the lock, so a caller can go on reading it while further lines are
  // written.
  std::vector<LogLine> Lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};

// A session record with its statistics over a manual clock (timers and the
// device's clocks together), a remote session whose figures the test sets,
// and recorders for what goes to the GUI side and to the master.
class SessionStatisticsTest : public ::testing::Test {
 private:
  // Before the record: its start date is read from the device's clock.
  const std::shared_ptr<oxplatform::ManualClock> m_device = std::make_shared<oxplatform::ManualClock>();
  // The clock that was installed before, handed back by SetClock() and put back by the destructor.
  // It is set in the initializer list and not in the constructor's body: members are initialized
  // in declaration order, so the manual clock is in place before the record further down is
  // created.
  const std::shared_ptr<const oxplatform::IClock> m_previousClock;

 protected:
  // Gives the record the identifiers the tests look for later: session 9 in parameter 252, remote
  // session 4711 in the end-of-session line, and the own id 987654321 (0x3ade68b1, so b168de3a in
  // byte order) in the master report.
  SessionStatisticsTest() : m_previousClock(oxplatform::SetClock(m_device)) {
    session->sessionId = 9;
    session->remoteSessionId = 4711;
    session->ownDeviceId = 987654321;
    session->partnerClientId = {123456789, 0};
    session->remoteSession = remote;
    oxnetwork::PartnerInformation partner;
    partner.firstText = L"first";
    partner.secondText = L"second";
    partner.name = L"name";
    session->PublishPartnerInformation(partner);
    CStatistics::Services counted;
    // The counters' commands go into the same list as those of the statistics, so MasterTypes()
    // shows both senders in the order they sent.
    counted.sendToMaster = [this](oxhelper::BCommand& command) { Record(command); };
    counted.ownId = [] { return 987654321u; };
    // The value stays unset until a count is stored for the first time. That tells a session that
    // was never counted from one counted and then released, which leaves 0.
    counted.storeActiveSessionCount = [this](std::int32_t count) { activeSessions = count; };
    counted.keepAliveCount = [] { return 0; };
    counters = std::make_shared<CStatistics>(counted);
    oxnetwork::SetIncomingConnectionLog(connectionLog);
  }
  // The statistics go first, by hand. Their services capture this fixture, and the record is
  // declared before the figures, the lists and the mutex, so leaving it to the members' own
  // destruction would release the statistics after the things their functions use. The log and the
  // clock are process-wide and must not outlive the test.
  ~SessionStatisticsTest() override {
    session->sessionStatistics.reset();
    oxnetwork::SetIncomingConnectionLog(nullptr);
    oxplatform::SetClock(m_previousClock);
  }

  // Puts new statistics into the record and destroys those of an earlier call, so a reference from
  // an earlier Make() is dead afterwards. The counters, the machine store and the recorders belong
  // to the fixture and carry over from one call to the next.
  SessionStatistics& Make() {
    SessionStatistics::Services services;
    services.io = &io;
    services.timers = timers->Factory();
    // Returns a copy of the figures as they are at the moment of the call, so a test may still
    // change them after Make().
    services.readRemoteSession = [this](oxasiolib::IRemoteSession&) { return figures; };
    // The command is copied into the list, so a later change to the shared object would not alter
    // what was recorded.
    services.sendToGui = [this](const std::shared_ptr<oxhelper::BCommand>& command) {
      std::lock_guard lock(m_mutex);
      toGui.push_back(*command);
    };
    // The own id is checked on each command the statistics send to the master, in whichever test
    // that happens.
    services.sendToMaster = [this](oxhelper::BCommand& command, std::uint32_t ownId) {
      EXPECT_EQ(ownId, 987654321u);
      Record(command);
    };
    services.machineStore = [this] { return machine; };
    services.counters = [this] { return counters; };
    session->sessionStatistics = std::make_unique<TestSessionStatistics>(*session, services);
    return static_cast<SessionStatistics&>(*session->sessionStatistics);
  }
  // Moves the time, then runs the handlers that are ready, on the test's own thread. A poll that
  // runs out of work leaves the io_context stopped, and a stopped one runs nothing more; without
  // the restart a second Advance() could deliver no tick.
  void Advance(long seconds) {
    timers->Advance(boost::posix_time::seconds(seconds));
    io.restart();
    io.poll();
  }
  void Record(const oxhelper::BCommand& command) {
    std::lock_guard lock(m_mutex);
    toMaster.push_back(command);
  }
  std::vector<int> MasterTypes() {
    std::lock_guard lock(m_mutex);
    std::vector<int> types;
    for (const oxhelper::BCommand& command : toMaster) types.push_back(command.GetCommandType());
    return types;
  }
  // Finds the first command of the type, so a test that goes through several sessions has to clear
  // the list between them. The result is a copy and stays valid after such a clearing.
  std::optional<oxhelper::BCommand> MasterCommand(int type) {
    std::lock_guard lock(m_mutex);
    for (const oxhelper::BCommand& command : toMaster) {
      if (command.GetCommandType() == type) return command;
    }
    return std::nullopt;
  }
  std::size_t GuiCount() {
    std::lock_guard lock(m_mutex);
    return toGui.size();
  }

  // Declared before the remote session, which is constructed over it, and so destroyed after it.
  boost::asio::io_context io;
  const std::shared_ptr<ManualClock> timers = ManualClock::Create();
  const std::shared_ptr<oxnetwork::OXSessionInformation> session = oxnetwork::OXSessionInformation::Create();
  const std::shared_ptr<transporttest::RecordingRemoteSession> remote =
      std::make_shared<transporttest::RecordingRemoteSession>(io);
  RemoteSessionFigures figures;
  std::shared_ptr<CStatisticManager> machine = std::make_shared<CStatisticManager>();
  std::shared_ptr<CStatistics> counters;
  const std::shared_ptr<RecordingConnectionLog> connectionLog = std::make_shared<RecordingConnectionLog>();
  std::optional<std::int32_t> activeSessions;
  std::vector<oxhelper::BCommand> toGui;
  std::vector<oxhelper::BCommand> toMaster;

 private:
  std::mutex m_mutex;
};

// Follows the session from Initialize(), which counts it as active, over two ticks to the stop,
// which takes the count back to 0.
TEST_F(SessionStatisticsTest, TheSessionInformationGoesOutEachSecondWhileTheRemoteSessionLives) {
  figures.bytesReceived = 1000;
  figures.bytesSent = 2000;
  session->codeNumbers = {4, 5};
  session->code = 200;
  session->codeNumber32 = 7;
  session->sessionGuid = L"{guid}";
  Make().Initialize();
  EXPECT_EQ(activeSessions, 1);
  Advance(1);
  Advance(1);
  ASSERT_EQ(GuiCount(), 2u);
  // The second tick's command, to see that a repeated one is still complete. The reference is good
  // only until the list grows, so all reads through it come before the next Advance().
  const oxhelper::BCommand& info = toGui[1];
  EXPECT_EQ(info.GetCommandType(), 12);
  EXPECT_EQ(info.GetCommandClass(), 2);
  std::vector<int> ids;
  for (const auto& [id, param] : info.GetParams()) ids.push_back(id);
  // The whole list is compared, so a parameter too many fails as well as a missing one; there is
  // no 12.
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 252, 254}));
  // Numbers appear as their bytes, lowest first: session id 9 is 09000000, and the code 200 (0xc8)
  // below is c8000000.
  EXPECT_EQ(HexText(info.GetParam(252)), "09000000");
  EXPECT_EQ(HexText(info.GetParam(4)), "04000000");
  EXPECT_EQ(HexText(info.GetParam(5)), "05000000");
  EXPECT_EQ(HexText(info.GetParam(10)), "c8000000");
  EXPECT_EQ(HexText(info.GetParam(6)), "00");
  EXPECT_EQ(HexText(info.GetParam(3)), "0000");
  EXPECT_EQ(HexText(info.GetParam(7)), "07000000");
  EXPECT_EQ(info.GetParamString(8).second, L"{guid}");
  EXPECT_EQ(info.GetParamString(9).second, L"first");
  // The directions are easily swapped: parameter 2 holds the 1000 bytes received (0x3e8),
  // parameter 1 the 2000 sent (0x7d0).
  EXPECT_EQ(HexText(info.GetParam(2)), "e803000000000000");
  EXPECT_EQ(HexText(info.GetParam(1)), "d007000000000000");
  EXPECT_EQ(HexText(info.GetParam(11)), "00");
  EXPECT_EQ(HexText(info.GetParam(13)), "02000000");
  // Without the remote session nothing goes out; the timer runs on.
  session->remoteSession.reset();
  Advance(1);
  EXPECT_EQ(GuiCount(), 2u);
  // The stop comes before one more second, so that a handler still queued gets its turn before the
  // pending waits are counted.
  session->sessionStatistics->Shutdown();
  Advance(1);
  EXPECT_EQ(timers->PendingWaits(), 0u);
  EXPECT_EQ(activeSessions, 0);
}

// Without remote session, or without the direct flag or a UDP carrier to
// the partner, the partner is not on the LAN; else its address decides.
TEST_F(SessionStatisticsTest, ThePartnerIsInTheLanOnlyOnADirectConnectionFromAPrivateAddress) {
  // Initialize() is not needed: the answer is worked out at each call from the record's direct
  // flag and the current figures.
  SessionStatistics& statistics = Make();
  struct Case {
    bool direct;
    const char* address;
    bool inLan;
  };
  for (const Case& c : {Case{true, "192.168.1.20", true}, Case{true, "10.1.2.3", true}, Case{true, "8.8.8.8", false},
                        Case{true, nullptr, false}, Case{false, "192.168.1.20", false}}) {
    SCOPED_TRACE(c.address ? c.address : "none");
    session->direct = c.direct;
    figures.currentPartner = c.address ? boost::asio::ip::make_address(c.address) : boost::asio::ip::address();
    EXPECT_EQ(statistics.IsPartnerInLan(), c.inLan);
  }
  session->direct = true;
  session->remoteSession.reset();
  EXPECT_FALSE(statistics.IsPartnerInLan());
}

// No-counting: no timer, no log line, no UDP report, no count; a direct
// call still sends the session information.
TEST_F(SessionStatisticsTest, ANoCountingSessionRunsNoTimerAndReportsNothing) {
  // All that would otherwise cause output is switched on: partner data for the log line, an action
  // identifier with UDP use for the UDP report, and the statistics flag for the end-of-session
  // reports. What stays silent is therefore silent because of this flag.
  session->noCounting = true;
  session->partnerInformation = true;
  session->actionId = 77;
  session->statisticsFlag = true;
  figures.usingUdp = true;
  SessionStatistics& statistics = Make();
  statistics.Initialize();
  EXPECT_EQ(timers->PendingWaits(), 0u);
  statistics.SendSessionInfo();
  EXPECT_EQ(GuiCount(), 1u);
  statistics.Shutdown();
  // Not even a 0 was stored: the stop must not take back a count that was never made.
  EXPECT_FALSE(activeSessions.has_value());
  EXPECT_TRUE(connectionLog->Lines().empty());
  EXPECT_TRUE(MasterTypes().empty());
}

// An incoming session whose partner data arrived leaves its line; an
// outgoing one does not. A UDP session with an action identifier is
// reported (with the counters, the first time); without one it is not.
TEST_F(SessionStatisticsTest, TheStopWritesTheLogLineAndReportsUdpUse) {
  session->partnerInformation = true;
  session->connectionKind = 5;
  session->actionId = 77;
  figures.usingUdp = true;
  SessionStatistics& statistics = Make();
  statistics.Initialize();
  // Moves the clock without polling the io_context, so handlers waiting there do not run. The log
  // line's end and the UDP report both have to show these 30 seconds.
  timers->Advance(boost::posix_time::seconds(30));
  statistics.Shutdown();
  const std::vector<LogLine> lines = connectionLog->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].directory, L"/logs");
  EXPECT_EQ(lines[0].partnerId, L"123456789");
  EXPECT_EQ(lines[0].userText, L"user");
  EXPECT_EQ(lines[0].partnerText3, L"name");
  EXPECT_EQ(lines[0].start, session->startDate);
  EXPECT_EQ(lines[0].end - lines[0].start, boost::posix_time::seconds(30));
  EXPECT_EQ(lines[0].kind, 5);
  EXPECT_EQ(lines[0].partnerText1, L"first");
  EXPECT_EQ(lines[0].partnerText2, L"second");
  // The statistics flag is clear: no end-of-session reports.
  EXPECT_EQ(MasterTypes(), (std::vector<int>{28, 27}));
  // 0x1e is 30, the seconds between Initialize() and the stop.
  EXPECT_EQ(HexText(MasterCommand(28)->GetParam(4)), "1e000000");
  EXPECT_EQ(activeSessions, 0);

  // UDP use stays on, so the cleared action identifier alone keeps the report away. The log's
  // lines add up: the outgoing session leaves the one from above, the incoming one after it makes
  // two, so the order of the two passes matters.
  for (const bool outgoing : {true, false}) {
    SCOPED_TRACE(outgoing);
    toMaster.clear();
    session->outgoing = outgoing;
    session->actionId = 0;
    SessionStatistics& other = Make();
    other.Initialize();
    other.Shutdown();
    EXPECT_EQ(connectionLog->Lines().size(), outgoing ? 1u : 2u);
    EXPECT_TRUE(MasterTypes().empty());
  }
}

// What the bandwidth test measured, and what must come of it. A capacity of 0 or below, and a
// latency under one full millisecond, are stored as -1, while the log line prints the plain
// numbers: 999 microseconds give the key -1 but "Latency=0ms", and a capacity of -3 gives -1 but
// "-3kBit/s".
struct EndCase {
  std::int32_t capacity;
  std::uint32_t latency;
  std::int64_t bandwidthKey;
  std::int64_t latencyKey;
  const wchar_t* line;
};

// The end of a session with the statistics flag: the store filled, the
// line, the event and the master report.
TEST_F(SessionStatisticsTest, TheEndOfASessionFillsTheStoreAndReportsIt) {
  const EndCase cases[] = {
      {0, 999, -1, -1, L"Session to 123456789 ended. Estimated capacity=0kBit/s, Latency=0ms"},
      {2500, 1999, 2500, 1, L"Session to 123456789 ended. Estimated capacity=2500kBit/s, Latency=1ms"},
      {-3, 45000, -1, 45, L"Session to 123456789 ended. Estimated capacity=-3kBit/s, Latency=45ms"},
  };
  oxhelper::SetLogLevel(50);
  // A text of the machine's store, not of the session's. It has to turn up in the master report as
  // parameter 109 and in the event as the platform.
  machine->SetText(109, L"arm");
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.capacity);
    // MasterCommand() takes the first match; with the earlier commands left in, each later case
    // would look at the first case's report.
    toMaster.clear();
    LogCapture log;
    // Writer and configuration are new for each case and uninstalled after the stop, so the one
    // report expected below can only be this session's.
    const auto writer = std::make_shared<RecordingStatisticsWriter>();
    const auto configuration = std::make_shared<StatisticsConfigurationDouble>();
    configuration->Enable(oxclientbase::kEventNetSessStat);
    oxhelper::StatisticsHandle handle = oxhelper::StatisticsEvent::Install(writer, configuration);
    figures = RemoteSessionFigures();
    figures.longerCarrierKind = 2;
    figures.otherCarrierKind = 0;
    figures.reconnects = 3;
    figures.closedGracefully = true;
    figures.endReason = 4;
    figures.udpReestablishmentAttempts = 300;  // past its kind: dropped
    figures.activeSeconds = {10, 20, 30};
    figures.udpPartner = boost::asio::ip::make_address("192.168.0.9");
    session->statisticsFlag = true;
    session->bandwidthTest = std::make_unique<FixedBandwidthTest>(*session, c.capacity, c.latency);
    SessionStatistics& statistics = Make();
    statistics.Initialize();
    timers->Advance(boost::posix_time::seconds(59));
    statistics.Shutdown();
    oxhelper::StatisticsEvent::Uninstall(handle);

    // The store is read after the stop; it belongs to the statistics, which live until the next
    // Make().
    const auto entries = statistics.GetSessionStore().GetEntries();
    EXPECT_EQ(entries.at(35).number, 59u);
    EXPECT_EQ(entries.at(33).number, 0u);
    EXPECT_EQ(entries.at(113).number, 1u);
    EXPECT_EQ(entries.at(75).number, 3u);
    EXPECT_EQ(entries.at(76).number, 4u);
    // The 300 attempts leave no entry at all, rather than a cut-off number.
    EXPECT_EQ(entries.count(124), 0u);
    EXPECT_EQ(entries.at(127).number, 20u);
    // The cast reads an entry that was stored as -1 back as -1, whatever the sign of the store's
    // number type.
    EXPECT_EQ(static_cast<std::int64_t>(entries.at(107).number), c.bandwidthKey);
    EXPECT_EQ(static_cast<std::int64_t>(entries.at(108).number), c.latencyKey);
    // The line names the remote session's id 4711, not the record's own session id 9.
    EXPECT_TRUE(log.Contains(std::wstring(L"CGatewaySession[4711]::EndSession(): ") + c.line, 100));
    EXPECT_EQ(entries.count(115), 1u);

    const std::optional<oxhelper::BCommand> report = MasterCommand(37);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->GetCommandClass(), 3);
    // 0x3b is 59, the same seconds as entry 35 and the event's duration.
    EXPECT_EQ(HexText(report->GetParam(35)), "3b000000");
    EXPECT_EQ(HexText(report->GetParam(1)), "b168de3a");
    // Texts travel as two-byte characters with a two-byte zero at the end: 6100 7200 6d00 0000 is
    // "arm".
    EXPECT_EQ(HexText(report->GetParam(109)), "610072006d000000");
    ASSERT_EQ(writer->Reports().size(), 1u);
    oxstatisticsevents::SessionStatistics event;
    ASSERT_TRUE(event.ParseFromString(writer->Reports()[0].bytes));
    EXPECT_EQ(event.connectionduration(), 59u);
    EXPECT_TRUE(event.udpoverlan());
    EXPECT_TRUE(event.sessiongracefullyclosed());
    // The expected type 0 is also what an unset field reads as, so its presence is checked
    // separately.
    EXPECT_TRUE(event.has_connectiontype());
    EXPECT_EQ(event.connectiontype(), 0);
    EXPECT_EQ(event.passiveconnectiontype(), oxstatisticsevents::CONNECTION_MODE_ENUM_1);
    EXPECT_EQ(event.platform(), "arm");
    EXPECT_EQ(event.bandwidth(), c.bandwidthKey);
    EXPECT_TRUE(event.has_coredata());
  }
}

// Without its remote session the session still reports, without the
// remote session's keys.
TEST_F(SessionStatisticsTest, WithoutRemoteSessionItsKeysStayUnset) {
  session->statisticsFlag = true;
  // Gone before Initialize(), so no figures can be read at any point of this session's life.
  session->remoteSession.reset();
  SessionStatistics& statistics = Make();
  statistics.Initialize();
  statistics.Shutdown();
  const auto entries = statistics.GetSessionStore().GetEntries();
  EXPECT_EQ(entries.count(75), 0u);
  EXPECT_EQ(entries.count(33), 0u);
  EXPECT_EQ(entries.at(106).number, 0u);
  EXPECT_TRUE(MasterCommand(37).has_value());
}

// Session command 13: with parameter 4 only the flag changes, else the
// statistic goes into the session store.
TEST_F(SessionStatisticsTest, SessionCommand13SetsTheFlagOrAStatistic) {
  // The first command carries parameter 4 and a complete statistic, to show that 4 wins and the
  // store stays empty. The second leaves 4 out: parameter 1 names the entry, 40, and the true in
  // parameter 6 is stored as 1. The flag keeps its value.
  SessionStatistics& statistics = Make();
  oxhelper::BCommand both(13, 2, std::shared_ptr<const oxhelper::BCommand>());
  both.AddParamBool(4, true);
  both.AddParamInt(1, 40);
  both.AddParamBool(6, true);
  session->ReceivedSessionStatistics(both);
  EXPECT_TRUE(session->statisticsFlag);
  EXPECT_TRUE(statistics.GetSessionStore().GetEntries().empty());
  oxhelper::BCommand statistic(13, 2, std::shared_ptr<const oxhelper::BCommand>());
  statistic.AddParamInt(1, 40);
  statistic.AddParamBool(6, true);
  session->ReceivedSessionStatistics(statistic);
  EXPECT_TRUE(session->statisticsFlag);
  EXPECT_EQ(statistics.GetSessionStore().GetEntries().at(40).number, 1u);
}

// The timer holds the record weakly: a record released without a stop
// ends its timer and sends nothing more.
TEST_F(SessionStatisticsTest, ARecordReleasedWithoutStopEndsItsTimer) {
  // A record of its own, because the fixture holds on to its record until the end and could not
  // release it here.
  std::shared_ptr<oxnetwork::OXSessionInformation> record = oxnetwork::OXSessionInformation::Create();
  record->remoteSession = remote;
  SessionStatistics::Services services;
  services.io = &io;
  services.timers = timers->Factory();
  services.readRemoteSession = [this](oxasiolib::IRemoteSession&) { return figures; };
  services.sendToGui = [this](const std::shared_ptr<oxhelper::BCommand>& command) { toGui.push_back(*command); };
  services.counters = [] { return nullptr; };
  record->sessionStatistics = std::make_unique<TestSessionStatistics>(*record, services);
  record->sessionStatistics->Initialize();
  Advance(1);
  // Shows that the timer was running before the release; otherwise the silence afterwards would
  // prove nothing.
  EXPECT_EQ(toGui.size(), 1u);
  const std::weak_ptr<oxnetwork::OXSessionInformation> weak = record;
  record.reset();
  // Had the timer or one of the services kept a strong reference, the record would still be alive
  // here.
  EXPECT_TRUE(weak.expired());
  // Two separate seconds: a wait left over from the record could fire in the first, and one armed
  // anew by it would fire in the second.
  Advance(1);
  Advance(1);
  EXPECT_EQ(toGui.size(), 1u);
  EXPECT_EQ(timers->PendingWaits(), 0u);
}

// The product reads every figure from the session's remote session: the
// carriers' kinds, the Router carrier's reconnects and close, the active
// times, the traffic totals and the UDP figures, not their defaults.
TEST(SessionStatisticsFigures, EveryFigureIsReadFromTheRemoteSession) {
  using oxhelper::CarrierType;
  // Each override returns something other than the default, so a figure that is not read, or is
  // read from the wrong getter, shows up.
  class MeasuredSession : public transporttest::RecordingRemoteSession {
   public:
    using RecordingRemoteSession::RecordingRemoteSession;
    std::optional<std::int32_t> GetCarrierKind(CarrierType which) const override {
      return which == CarrierType::PrimaryCarrier ? 3 : 1;
    }
    std::uint32_t GetReconnectCount() const override { return 2; }
    bool WasClosedGracefully() const override { return true; }
    bool IsUsingUdp() const override { return true; }
    // Ten times the role's number, so the expected 10, 20, 30 also fix the order: the roles
    // numbered 1, 2 and 3.
    std::uint32_t GetActiveDuration(CarrierType role) const override { return 10 * static_cast<std::uint32_t>(role); }
    std::int32_t GetUdpReestablishmentAttempts() const override { return 4; }
    std::int32_t GetUdpToRouterStatus() const override { return 1; }
    // More than 32 bits hold: a total narrowed on its way would arrive as 705032704.
    std::uint64_t GetBytesReceived() const override { return 5000000000; }
    std::uint64_t GetBytesSent() const override { return 7; }
  };
  boost::asio::io_context io;
  MeasuredSession measured(io);
  // Called directly, without a record or services; the fixture's tests replace this very step with
  // their own figures.
  const RemoteSessionFigures figures = SessionStatistics::ReadRemoteSession(measured);
  EXPECT_EQ(figures.longerCarrierKind, std::optional<std::int32_t>(3));
  EXPECT_EQ(figures.otherCarrierKind, std::optional<std::int32_t>(1));
  EXPECT_EQ(figures.reconnects, 2u);
  EXPECT_TRUE(figures.closedGracefully);
  EXPECT_TRUE(figures.usingUdp);
  EXPECT_EQ(figures.activeSeconds, (std::array<std::uint64_t, 3>{10, 20, 30}));
  EXPECT_EQ(figures.udpReestablishmentAttempts, 4);
  EXPECT_EQ(figures.udpToRouterStatus, 1u);
  EXPECT_EQ(figures.bytesReceived, 5000000000);
  EXPECT_EQ(figures.bytesSent, 7);

  // A session that measured nothing gives the defaults.
  transporttest::RecordingRemoteSession idle(io);
  const RemoteSessionFigures none = SessionStatistics::ReadRemoteSession(idle);
  EXPECT_FALSE(none.longerCarrierKind);
  EXPECT_EQ(none.reconnects, 0u);
  EXPECT_FALSE(none.usingUdp);
  EXPECT_EQ(none.bytesReceived, 0);
}

}  // namespace
}  // namespace oxtest::session_statistics_test
