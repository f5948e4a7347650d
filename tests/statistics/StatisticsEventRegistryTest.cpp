// Keys and ids of statistics events, the event constants and the burned keys.

#include "statistics/StatisticsEventRegistry.h"

#include "core/runtime/CException.h"
#include "statistics/ClientStatisticsEvent.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace oxtest::statistics_event_registry_test {

namespace {

using oxhelper::StatisticsEvent;
using oxhelper::StatisticsEventRegistry;

// Read during static initialisation, before any event of this program but the
// constants could have been made: the empty key, 31 constants, 2 burned keys.
const std::size_t kCountAtStartUp = StatisticsEventRegistry::Instance().Count();

// An event that this file's static initialisation may build before the
// library's constants are built; it must not take any of their ids.
const StatisticsEvent kEventOfThisProgram("OX", "GUI", "REGISTRY-TEST", "EARLY");

// The registry is the process's: each test leaves it as it found it, so that
// the one that fills it to the cap leaves room for the keys of the tests after
// it in the same process.
class StatisticsEventRegistryTest : public testing::Test {
 protected:
  // Ids are given out in order of registration, so going back to the earlier count frees exactly
  // the ids taken by this test.
  ~StatisticsEventRegistryTest() override { StatisticsEventRegistry::Instance().ResetForTesting(m_countBefore); }

 private:
  // Read while the fixture is being built, before the test body can register a key.
  const std::size_t m_countBefore = StatisticsEventRegistry::Instance().Count();
};

TEST_F(StatisticsEventRegistryTest, StartUpHoldsTheConstantsAndBurnedKeysInTableOrder) {
  EXPECT_EQ(kCountAtStartUp, 34u);
  // Ids 0 to 33 are taken by then, so this event gets 34. A smaller id would mean that it was
  // built before some constant and had shifted the ids after it.
  EXPECT_EQ(kEventOfThisProgram.GetId(), 34);

  // The rows stand in the order in which the constants are registered. A constant added in the
  // middle moves the ids behind it, the two burned ids, the start-up count and the id 34 above.
  struct Row {
    const oxclientbase::ClientStatisticsEvent* constant;
    const char* library;
    const char* group;
    const char* event;
  } rows[] = {
      {&oxclientbase::kEventChatCprNm, "CHAT", "CPR", "NM"},
      {&oxclientbase::kEventChatCprNn, "CHAT", "CPR", "NN"},
      {&oxclientbase::kEventChatCprNcr2, "CHAT", "CPR", "NCR2"},
      {&oxclientbase::kEventChatCprLcr, "CHAT", "CPR", "LCR"},
      {&oxclientbase::kEventChatCprMucr, "CHAT", "CPR", "MUCR"},
      {&oxclientbase::kEventChatCprNmr, "CHAT", "CPR", "NMR"},
      {&oxclientbase::kEventCbNetWhttp, "CB", "NET", "WHTTP"},
      {&oxclientbase::kEventCbOxMgmr, "CB", "OX", "MGMR"},
      {&oxclientbase::kEventDtFtFile, "DT", "FT", "FILE"},
      {&oxclientbase::kEventDSessGrbm, "D", "SESS", "GRBM"},
      {&oxclientbase::kEventGuiWgtWbd, "GUI", "WGT", "WBD"},
      {&oxclientbase::kEventGuiGraStat, "GUI", "GRA", "STAT"},
      {&oxclientbase::kEventGuiUpdChnl, "GUI", "UPD", "CHNL"},
      {&oxclientbase::kEventGuiSosLife, "GUI", "SOS", "LIFE"},
      {&oxclientbase::kEventGuiWgtQthc, "GUI", "WGT", "QTHC"},
      {&oxclientbase::kEventGuiUpdQths, "GUI", "UPD", "QTHS"},
      {&oxclientbase::kEventGuiHwSnd, "GUI", "HW", "SND"},
      {&oxclientbase::kEventGuiMsglDlg, "GUI", "MSGL", "DLG"},
      {&oxclientbase::kEventGuiAdAct, "GUI", "AD", "ACT"},
      {&oxclientbase::kEventGuiLoginCl, "GUI", "LOGIN", "CL"},
      {&oxclientbase::kEventGuiWgtLchat, "GUI", "WGT", "LCHAT"},
      {&oxclientbase::kEventGuiMrcZoom, "GUI", "MRC", "ZOOM"},
      {&oxclientbase::kEventGuibAccCreate, "GUIB", "ACC", "CREATE"},
      {&oxclientbase::kEventNetSessStat, "NET", "SESS", "STAT"},
      {&oxclientbase::kEventNetStrtStat, "NET", "STRT", "STAT"},
      {&oxclientbase::kEventNetCrashData, "NET", "CRASH", "DATA"},
      {&oxclientbase::kEventNetBlkscr1, "NET", "BLKSCR", "1"},
      {&oxclientbase::kEventNetVerChng, "NET", "VER", "CHNG"},
      {&oxclientbase::kEventNetConnUdphp, "NET", "CONN", "UDPHP"},
      {&oxclientbase::kEventPlScReq, "PL", "SC", "REQ"},
      {&oxclientbase::kEventShLoginSrv, "SH", "LOGIN", "SRV"},
  };
  std::int32_t id = 0;
  for (const Row& row : rows) {
    // Counted up before the comparison, so the first row expects 1; id 0 belongs to the empty key.
    ++id;
    const StatisticsEvent::Header expected{{"N", "OX"}, {"L", row.library}, {"G", row.group}, {"E", row.event}};
    EXPECT_EQ(row.constant->GetHeader(), expected) << row.library << "/" << row.group << "/" << row.event;
    EXPECT_EQ(row.constant->GetId(), id) << row.library << "/" << row.group << "/" << row.event;
  }
  auto& registry = StatisticsEventRegistry::Instance();
  // The flag false asks for the key as a burned one, which is how it is held, so Register returns
  // the existing id and does not throw. The 31 constants end at 31, so the burned keys follow with
  // 32 and 33.
  EXPECT_EQ(registry.Register(StatisticsEventRegistry::MakeKey("OX", "CHAT", "CPR", "NCR"), false), 32);
  EXPECT_EQ(registry.Register(StatisticsEventRegistry::MakeKey("OX", "CHAT", "CPR", "GCR"), false), 33);
  // The empty key is registered as a live one and comes first of all, which makes id 0 the answer
  // for events without a usable name.
  EXPECT_EQ(registry.Register(StatisticsEventRegistry::MakeKey("", "", "", ""), true), 0);
}

TEST_F(StatisticsEventRegistryTest, KeysJoinTheCodesWithTheUnitSeparator) {
  // A separator keeps codes such as A, BC and AB, C apart. In these literals each \x1F is followed
  // by a letter that is no hex digit; a code starting with A to F, such as CHAT, would be
  // swallowed by the escape and need a split literal.
  EXPECT_EQ(StatisticsEventRegistry::MakeKey("OX", "NET", "SESS", "STAT"), "OX\x1FNET\x1FSESS\x1FSTAT");
  // Four empty codes still have their three separators, so the empty key is not an empty string.
  EXPECT_EQ(StatisticsEventRegistry::MakeKey("", "", "", ""), "\x1F\x1F\x1F");
}

TEST_F(StatisticsEventRegistryTest, SameCodesShareAnIdAndNewKeysTakeTheNext) {
  auto& registry = StatisticsEventRegistry::Instance();
  // Ids start at 0 without gaps, so the count is also the next id. If it is 35, first and second
  // get 35, other gets 36 and the count ends at 37.
  const std::size_t before = registry.Count();
  const StatisticsEvent first("T1", "L", "G", "E");
  const StatisticsEvent second("T1", "L", "G", "E");
  const StatisticsEvent other("T1", "L", "G", "E2");
  EXPECT_EQ(first.GetId(), static_cast<std::int32_t>(before));
  EXPECT_EQ(second.GetId(), first.GetId());
  EXPECT_EQ(other.GetId(), first.GetId() + 1);
  EXPECT_EQ(registry.Count(), before + 2);

  // Copies are the same event type.
  StatisticsEvent copy = other;
  EXPECT_EQ(copy.GetId(), other.GetId());
  copy = first;
  // Assignment replaces id and header together, so an event never carries the id of one key with
  // the codes of another.
  EXPECT_EQ(copy.GetId(), first.GetId());
  EXPECT_EQ(copy.GetHeader(), first.GetHeader());
}

TEST_F(StatisticsEventRegistryTest, AnEmptyCodeLeavesTheEventUnregistered) {
  auto& registry = StatisticsEventRegistry::Instance();
  const std::size_t before = registry.Count();
  // Each event has exactly one empty code, so a check that missed any one of the four positions
  // would fail here.
  for (const StatisticsEvent& event : {StatisticsEvent("", "L", "G", "E"), StatisticsEvent("T2", "", "G", "E"),
                                       StatisticsEvent("T2", "L", "", "E"), StatisticsEvent("T2", "L", "G", "")}) {
    EXPECT_EQ(event.GetId(), 0);
    // The header keeps all four fields, and the codes that were given, although the id is 0. An id
    // of 0 therefore does not imply empty texts.
    EXPECT_EQ(event.GetHeader().size(), 4u);
  }
  EXPECT_EQ(StatisticsEvent("T2", "", "G", "E").GetHeader().at("N"), "T2");
  EXPECT_EQ(registry.Count(), before);
}

// Keys from the server's configuration are never removed: past the cap a new
// key is refused with id 0 and a log line, while known keys keep their ids.
TEST_F(StatisticsEventRegistryTest, NewKeysPastTheCapGetTheEmptyId) {
  auto& registry = StatisticsEventRegistry::Instance();
  // Taken before the registry is filled, for comparison with the same key once it is full.
  const std::int32_t known = StatisticsEvent("OX", "CHAT", "CPR", "NM").GetId();
  oxtest::LogCapture capture;
  // Starts at the current count and makes one new key per step, so the registry ends exactly at
  // the cap whatever earlier code had registered. The number in the last code keeps the keys
  // distinct.
  for (std::size_t i = registry.Count(); i < StatisticsEventRegistry::kMaxKeys; ++i) {
    EXPECT_NE(StatisticsEvent("CAP", "L", "G", std::to_string(i)).GetId(), 0);
  }
  EXPECT_EQ(registry.Count(), StatisticsEventRegistry::kMaxKeys);
  // Being full is no exception: the event is built but has id 0, the same as one with an empty
  // code.
  EXPECT_EQ(StatisticsEvent("CAP", "L", "G", "one too many").GetId(), 0);
  EXPECT_EQ(registry.Count(), StatisticsEventRegistry::kMaxKeys);
  EXPECT_TRUE(capture.Contains(L"StatisticsEventRegistry::Register: 4096 keys registered, a new key is not", 300));
  // A known key is looked up before the cap matters, so existing event types go on working in a
  // full registry.
  EXPECT_EQ(StatisticsEvent("OX", "CHAT", "CPR", "NM").GetId(), known);
}

TEST_F(StatisticsEventRegistryTest, LiveAndBurnedKeysExcludeEachOther) {
  auto& registry = StatisticsEventRegistry::Instance();
  const std::size_t before = registry.Count();

  // A live event under a burned key.
  try {
    StatisticsEvent("OX", "CHAT", "CPR", "NCR");
    FAIL() << "no exception";
  } catch (const oxhelper::StatisticsEventBurnedException& e) {
    // The text joins the codes with hyphens, not with the separator of the key, so it can be read
    // in a log.
    EXPECT_STREQ(e.what(), "OX-CHAT-CPR-NCR");
    EXPECT_EQ(e.GetCode(), 0);
  }
  // This constructor takes three codes and puts OX in front, so it meets the same burned key as
  // the four-code form.
  EXPECT_THROW(oxclientbase::ClientStatisticsEvent("CHAT", "CPR", "GCR"), oxhelper::StatisticsEventBurnedException);

  // Burning a key that a live event holds.
  try {
    // The clash is found in either order: a key that is in use as a live event cannot be burned
    // afterwards.
    oxhelper::BurnedStatisticsEvent("OX", "CHAT", "CPR", "NM");
    FAIL() << "no exception";
  } catch (const oxhelper::StatisticsEventBurnedException& e) {
    EXPECT_STREQ(e.what(), "OX-CHAT-CPR-NM");
  }

  // Burning a new key, twice, then using it.
  oxhelper::BurnedStatisticsEvent("T3", "L", "G", "E");
  oxhelper::BurnedStatisticsEvent("T3", "L", "G", "E");
  // Burning the same key again finds the existing entry, so two calls add one key.
  EXPECT_EQ(registry.Count(), before + 1);
  EXPECT_THROW(StatisticsEvent("T3", "L", "G", "E"), oxhelper::StatisticsEventBurnedException);
  // The refused live event adds nothing and does not turn the burned key into a live one.
  EXPECT_EQ(registry.Count(), before + 1);
  // The refused burning above left the live event with its id.
  EXPECT_EQ(oxclientbase::kEventChatCprNm.GetId(), 1);
}

TEST_F(StatisticsEventRegistryTest, UnknownLibraryThrowsAfterRegisteringItsKey) {
  auto& registry = StatisticsEventRegistry::Instance();
  const std::size_t before = registry.Count();
  // The first attempt adds the key before the library is checked and the throw does not take it
  // back. The second attempt finds that key, throws the same text and leaves the count at before +
  // 1.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      oxclientbase::ClientStatisticsEvent("XY", "G", "E");
      FAIL() << "no exception";
    } catch (const oxhelper::StatisticsEventBurnedException&) {
      // Caught ahead of CException so that a burned key cannot pass for an unknown library.
      FAIL() << "wrong exception";
    } catch (const oxhelper::CException& e) {
      EXPECT_STREQ(e.what(), "Unexpected library XY");
    }
    EXPECT_EQ(registry.Count(), before + 1) << "attempt " << attempt;
  }
  // The plain event has no list of allowed libraries, so the codes refused above are accepted here
  // and get the id that the first attempt took.
  EXPECT_EQ(StatisticsEvent("OX", "XY", "G", "E").GetId(), static_cast<std::int32_t>(before));

  // The list is exact and case-sensitive.
  EXPECT_THROW(oxclientbase::ClientStatisticsEvent("net", "G", "E"), oxhelper::CException);
  // GUIX only begins like a known library, so a comparison by prefix would let it through.
  EXPECT_THROW(oxclientbase::ClientStatisticsEvent("GUIX", "G", "E"), oxhelper::CException);
  // All the libraries accepted here; GUIH is used by none of the constants. A new library has to
  // be added to the accepted list before a client event can name it.
  for (const char* library : {"CB", "CHAT", "D", "DT", "GUI", "GUIB", "GUIH", "NET", "PL", "SH"}) {
    const oxclientbase::ClientStatisticsEvent event(library, "REGISTRY-TEST", "KNOWN");
    EXPECT_EQ(event.GetHeader().at("N"), "OX");
    EXPECT_EQ(event.GetHeader().at("L"), library);
  }
}

}  // namespace

}  // namespace oxtest::statistics_event_registry_test
