/*
 * Follows the choice of a master host and the move to another one after a failed connection. The
 * choice is an index shared by the process: an ID or chance sets it, each failure resolves the
 * current host, marks it and moves the index, and -1 means that nothing is chosen. A replaced DNS
 * function supplies the addresses and counts lookups, so no network is needed. The asynchronous
 * form does the same on a worker thread, which must be stopped before the executor or the fixture
 * goes. The last tests cover the configured names, which can change only until the table is in
 * use.
 */
#include "core/runtime/MasterHostTable.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "support/LogCapture.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace oxtest::master_host_table_test {

using namespace oxhelper;
namespace {

namespace ip = boost::asio::ip;

// The hosts "masterN.oxbrindle.com" resolve as the test says: to 10.0.0.N, all to
// one address, or not at all.
class MasterHostTableTest : public ::testing::Test {
 protected:
  enum class Resolution { Distinct, Shared, None };

  void SetUp() override {
    ResetMasterHostTableForTesting();
    SetLogLevel(50);
    Resolve(Resolution::Distinct);
  }
  void TearDown() override {
    // The worker goes first: the lookup function captures this fixture, so no thread may still be
    // inside it when it is replaced and the fixture is destroyed.
    StopMasterConnectWorker();
    SetDnsLookupFunction(nullptr);
    ResetMasterHostTableForTesting();
  }

  void Resolve(Resolution resolution) {
    SetDnsLookupFunction([this, resolution](const std::string& host) {
      {
        // Lookups can come from the test's thread or from the worker, so the map and the set are
        // changed under the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_lookups[host];
        m_lookupThreads.insert(std::this_thread::get_id());
      }
      const int inFlight = ++m_inFlight;
      int seen = m_maxInFlight.load();
      // Raises the maximum without a lock. A failed exchange loads the current maximum into seen,
      // so the loop ends either when this thread has stored its value or when another has stored
      // one at least as high.
      while (inFlight > seen && !m_maxInFlight.compare_exchange_weak(seen, inFlight)) {
      }
      DnsAnswer answer;
      const std::string prefix = "master";
      // rfind with position 0 can match only at the start, so this asks whether the name begins
      // with the prefix.
      if (resolution == Resolution::None || host.rfind(prefix, 0) != 0) {
        answer.error = EAI_NONAME;
      } else if (resolution == Resolution::Shared) {
        answer.addresses.push_back(ip::make_address_v4("10.0.0.200"));
      } else {
        // stoi stops at the dot: "master8.oxbrindle.com" leaves "8.oxbrindle.com", which gives 8
        // and the address 0x0A000008, or 10.0.0.8.
        const int n = std::stoi(host.substr(prefix.size()));
        answer.addresses.push_back(ip::make_address_v4(static_cast<std::uint32_t>(0x0A000000 + n)));
      }
      // Gives other threads a chance to enter while this lookup still counts as in flight, so that
      // overlapping lookups would show in the maximum.
      std::this_thread::yield();
      --m_inFlight;
      return answer;
    });
  }

  int Lookups(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Yields 0 for a host never looked up, but also inserts it, so a check that the map is empty
    // must not come after this call.
    return m_lookups[host];
  }

  std::mutex m_mutex;
  std::map<std::string, int> m_lookups;
  std::set<std::thread::id> m_lookupThreads;
  std::atomic<int> m_inFlight{0};
  std::atomic<int> m_maxInFlight{0};
};

TEST_F(MasterHostTableTest, TheOwnIdChoosesTheHostAndAnExplicitHostWins) {
  EXPECT_EQ(GetCurrentMasterIndex(), -1);
  // An explicit host is handed back unchanged and neither sets nor moves the index, before a
  // choice as well as after one.
  EXPECT_EQ(GetMasterHost(305419895, L"gw.example.net"), L"gw.example.net");
  EXPECT_EQ(GetCurrentMasterIndex(), -1);
  // 305419895 is 0x12345677, so its remainder by 16 is 7. The index counts from 0 and the names
  // from 1, hence master8.
  EXPECT_EQ(GetMasterHost(305419895, L""), L"master8.oxbrindle.com");
  EXPECT_EQ(GetCurrentMasterIndex(), 7);
  // The index stays for later calls, whatever ID they pass.
  EXPECT_EQ(GetMasterHost(1, L""), L"master8.oxbrindle.com");
  EXPECT_EQ(GetMasterHost(1, L"gw.example.net"), L"gw.example.net");
  EXPECT_EQ(GetCurrentMasterIndex(), 7);
  EXPECT_EQ(GetMasterHostEntryName(0), L"master1.oxbrindle.com");
  EXPECT_EQ(GetMasterHostEntryName(15), L"master16.oxbrindle.com");
  // Valid entries are 0 to 15; one past the end gives an empty name.
  EXPECT_EQ(GetMasterHostEntryName(16), L"");
}

TEST_F(MasterHostTableTest, WithoutAnIdTheChoiceIsRandomButStable) {
  const std::wstring host = GetMasterHost(0, L"");
  const int index = GetCurrentMasterIndex();
  // The index itself cannot be predicted for ID 0, so only its range, its match with the name and
  // its stability are checked.
  ASSERT_GE(index, 0);
  ASSERT_LT(index, 16);
  EXPECT_EQ(host, GetMasterHostEntryName(index));
  EXPECT_EQ(GetMasterHost(0, L""), host);
}

TEST_F(MasterHostTableTest, FailureWithoutAChosenHostDoesNothing) {
  MasterConnectFailed();
  // With no host chosen there is nothing to resolve, so not even a lookup takes place.
  EXPECT_EQ(GetCurrentMasterIndex(), -1);
  EXPECT_TRUE(m_lookups.empty());
}

TEST_F(MasterHostTableTest, SixteenDistinctFailuresVisitEveryHostOnceThenReset) {
  GetMasterHost(305419895, L"");
  oxtest::LogCapture log;
  // Begins with entry 7, and fifteen failures add one new entry each, which makes sixteen. insert
  // reports false for an entry seen before.
  std::set<int> visited{GetCurrentMasterIndex()};
  for (int failure = 1; failure <= 15; ++failure) {
    MasterConnectFailed();
    const int index = GetCurrentMasterIndex();
    ASSERT_NE(index, -1) << failure;
    EXPECT_TRUE(visited.insert(index).second) << "entry " << index << " chosen twice";
  }
  EXPECT_TRUE(log.Contains(L"Connect to Master master8.oxbrindle.com / 10.0.0.8 failed!", 400));
  // The sixteenth failure leaves no host to move to, so the index returns to -1.
  MasterConnectFailed();
  EXPECT_EQ(GetCurrentMasterIndex(), -1);
  // Each host was resolved once while its address was kept; the reset forgets them.
  EXPECT_EQ(Lookups("master8.oxbrindle.com"), 1);
  GetMasterHost(305419895, L"");
  MasterConnectFailed();
  EXPECT_EQ(Lookups("master8.oxbrindle.com"), 2);
  EXPECT_NE(GetCurrentMasterIndex(), -1);
}

TEST_F(MasterHostTableTest, OneSharedAddressFailsEveryHostAtOnce) {
  Resolve(Resolution::Shared);
  GetMasterHost(3, L"");
  oxtest::LogCapture log;
  // The failed address belongs to all the hosts, so a single failure rules out the whole table,
  // where distinct addresses take sixteen.
  MasterConnectFailed();
  EXPECT_EQ(GetCurrentMasterIndex(), -1);
  EXPECT_TRUE(log.Contains(L"Connect to Master master4.oxbrindle.com / 10.0.0.200 failed!", 400));
  // The next call chooses again from the ID.
  EXPECT_EQ(GetMasterHost(3, L""), L"master4.oxbrindle.com");
}

TEST_F(MasterHostTableTest, UnresolvableHostsAreMarkedOneByOne) {
  // Without an address there is nothing to match against other hosts, so a failure marks only the
  // current one and the table again lasts for sixteen failures. The logged line has a gap where
  // the address would stand.
  Resolve(Resolution::None);
  GetMasterHost(5, L"");
  oxtest::LogCapture log;
  for (int failure = 1; failure <= 15; ++failure) {
    MasterConnectFailed();
    ASSERT_NE(GetCurrentMasterIndex(), -1) << failure;
  }
  EXPECT_TRUE(log.Contains(L"Connect to Master master6.oxbrindle.com /  failed!", 400));
  MasterConnectFailed();
  EXPECT_EQ(GetCurrentMasterIndex(), -1);
}

TEST_F(MasterHostTableTest, AsyncFailureMovesTheIndexBeforeTheCompletionRunsOnTheStrand) {
  GetMasterHost(305419895, L"");
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  // Keeps io.run() from returning while the worker is still busy and has not handed the completion
  // over; the completion itself releases it.
  auto work = boost::asio::make_work_guard(io);
  std::vector<int> indexSeen;
  bool onStrand = false;
  MasterConnectFailedAsync(strand, [&] {
    onStrand = strand.running_in_this_thread();
    // Read inside the completion, because the order is the point: the index must already have left
    // 7 when the caller is told.
    indexSeen.push_back(GetCurrentMasterIndex());
    work.reset();
  });
  io.run();  // returns once the completion has run
  StopMasterConnectWorker();  // the worker is done with the executor before io goes
  ASSERT_EQ(indexSeen.size(), 1u);
  EXPECT_TRUE(onStrand);
  EXPECT_NE(indexSeen[0], 7);
  EXPECT_NE(indexSeen[0], -1);
  // The lookups ran on the failover thread, not on the caller's.
  EXPECT_EQ(m_lookupThreads.count(std::this_thread::get_id()), 0u);
}

TEST_F(MasterHostTableTest, ConcurrentAsyncFailuresAreHandledOneAfterAnother) {
  GetMasterHost(305419895, L"");
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  auto work = boost::asio::make_work_guard(io);
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        MasterConnectFailedAsync(strand, [&] {
          // Four callers with four failures each make 16. Only the completion that reaches that
          // count releases the guard, so io.run() ends after the last one.
          if (++done == 16) work.reset();
        });
      }
    });
  }
  for (auto& caller : callers) caller.join();
  io.run();
  StopMasterConnectWorker();
  EXPECT_EQ(done.load(), 16);
  // Never more than one lookup at a time, and on a single thread, although four threads reported
  // failures.
  EXPECT_EQ(m_maxInFlight.load(), 1);
  EXPECT_EQ(m_lookupThreads.size(), 1u);
  // Sixteen failures with distinct addresses end in a reset.
  EXPECT_EQ(GetCurrentMasterIndex(), -1);
}

TEST_F(MasterHostTableTest, StopFinishesTheFailuresHandedOver) {
  GetMasterHost(305419895, L"");
  boost::asio::io_context io;
  // A plain int is enough, since the completions run in io.run() on this thread.
  int done = 0;
  for (int i = 0; i < 3; ++i) MasterConnectFailedAsync(io.get_executor(), [&] { ++done; });
  // Stopping waits for the three failures already handed over, and their completions are then
  // queued in io. That is why the run below needs no work guard.
  StopMasterConnectWorker();
  io.run();
  EXPECT_EQ(done, 3);
  // The worker starts again on the next failure.
  io.restart();
  // This time io.run() starts while the worker may still be resolving, so a guard is needed. The
  // restart above is needed too, because a context that ran out of work returns from run() at
  // once.
  auto work = boost::asio::make_work_guard(io);
  MasterConnectFailedAsync(io.get_executor(), [&] {
    ++done;
    work.reset();
  });
  io.run();
  StopMasterConnectWorker();
  EXPECT_EQ(done, 4);
}

// ---------------------------------------------------------------------------
// The configured names

TEST(MasterHostNamesTest, BaseNamesNeedExactlyThreeLabels) {
  // A base name needs three non-empty labels, since a number is later put after the first. Spaces,
  // a port and letters outside ASCII are refused as well.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"master.oxbrindle.com", true}, {L"a.b.c", true},       {L"m-1.ex-ample.org", true},
      {L"oxbrindle.com", false},       {L"a.b.c.d", false},    {L"a..c", false},
      {L".b.c", false},                {L"a.b.", false},       {L"", false},
      {L"a b.c.d", false},             {L"a.b.c:80", false},   {L"m\u00FC.b.c", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidBaseMasterHostName(name), valid) << name;
  EXPECT_TRUE(IsValidBaseMasterHostName(kBuildBaseMasterHostName));
  // The legacy name goes through the looser check, which takes any number of labels, as
  // "localhost" shows, but still no empty one.
  EXPECT_TRUE(IsValidMasterHostName(kBuildLegacyMasterHostName));
  EXPECT_TRUE(IsValidMasterHostName(L"localhost"));
  EXPECT_FALSE(IsValidMasterHostName(L"a..b"));
}

TEST(MasterHostNamesTest, ConfigurationText) {
  const MasterHostNames defaults;
  // Comment lines, blank lines and unknown keys are passed over, and blanks around key and value
  // and a carriage return are cut off. A key that is absent keeps its default.
  auto names = ParseMasterHostConfiguration("# hosts\n\n MasterHost = m.test.example \r\nOther=1\n", defaults);
  EXPECT_EQ(names.baseName, L"m.test.example");
  EXPECT_EQ(names.legacyName, kBuildLegacyMasterHostName);
  names = ParseMasterHostConfiguration("LegacyMasterHost=old.example", defaults);
  EXPECT_EQ(names.baseName, kBuildBaseMasterHostName);
  EXPECT_EQ(names.legacyName, L"old.example");
  EXPECT_EQ(ParseMasterHostConfiguration("", defaults).baseName, kBuildBaseMasterHostName);

  // Refused texts: wrong label counts, a key without "=", an empty value, an embedded NUL, bytes
  // that are not UTF-8, and a text that is too long even though it is only a comment. The explicit
  // length keeps the NUL from ending the string early.
  for (const std::string& text : {std::string("MasterHost=two.labels"), std::string("MasterHost=a.b.c.d"),
                                 std::string("MasterHost"), std::string("LegacyMasterHost="),
                                 std::string("MasterHost=a.b.c\0x", 19), std::string("MasterHost=\xFF.b.c"),
                                 std::string(70000, '#')}) {
    EXPECT_THROW(ParseMasterHostConfiguration(text, defaults), CException) << text.substr(0, 30);
  }
}

class MasterHostConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names can be changed only while the table is unused, so the state of earlier tests has
    // to go first.
    ResetMasterHostTableForTesting();
    // The process ID keeps test processes running at the same time out of each other's directory.
    m_dir = std::filesystem::temp_directory_path() / ("ox-masterhosts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override {
    ResetMasterHostTableForTesting();
    std::filesystem::remove_all(m_dir);
  }
  std::filesystem::path Write(const std::string& text) {
    const auto path = m_dir / "masterhosts.cfg";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the path is returned. Binary mode leaves line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path m_dir;
};

TEST_F(MasterHostConfigurationTest, AFileReplacesTheNamesBeforeTheTableIsBuilt) {
  // A missing file is no error: the result is false and the built-in names stay.
  EXPECT_FALSE(LoadMasterHostConfiguration(m_dir / "missing.cfg"));
  EXPECT_EQ(GetDefaultMasterHostName(), kBuildBaseMasterHostName);

  EXPECT_TRUE(LoadMasterHostConfiguration(Write("MasterHost=peer.test.local\nLegacyMasterHost=legacy.test.local\n")));
  EXPECT_EQ(GetDefaultMasterHostName(), L"peer.test.local");
  EXPECT_EQ(GetLegacyMasterHostName(), L"legacy.test.local");
  // ID 2 gives index 2 and number 3, placed after the first label: "peer" becomes "peer3". This
  // call also puts the table into use, so the valid names offered next are refused.
  EXPECT_EQ(GetMasterHost(2, L""), L"peer3.test.local");
  // Once the table is in use the names stay.
  EXPECT_THROW(ConfigureMasterHostNames(MasterHostNames{L"x.y.z", L"w.v"}), CException);
  EXPECT_EQ(GetMasterHost(2, L""), L"peer3.test.local");
}

TEST_F(MasterHostConfigurationTest, ARefusedBaseNameIsReportedAndChangesNothing) {
  oxtest::LogCapture log;
  // The legacy name in this pair is acceptable, but it is not taken over either: both names are
  // checked before one is changed.
  EXPECT_THROW(ConfigureMasterHostNames(MasterHostNames{L"oxbrindle.com", L"old.example"}), CException);
  EXPECT_TRUE(log.Contains(L"refused base master host name 'oxbrindle.com'", 400));
  EXPECT_THROW(LoadMasterHostConfiguration(Write("MasterHost=a.b.c.d\n")), CException);
  EXPECT_EQ(GetDefaultMasterHostName(), kBuildBaseMasterHostName);
  EXPECT_EQ(GetLegacyMasterHostName(), kBuildLegacyMasterHostName);
}

}  // namespace

}  // namespace oxtest::master_host_table_test
