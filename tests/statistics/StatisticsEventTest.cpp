// Statistics events from their byte form, and the sending of reports.

#include "statistics/StatisticsEvent.h"

#include "core/bandwidth/IStatisticsEventSender.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/SessionStatistics.pb.h"
#include "statistics/StatisticsEventRegistry.h"
#include "statistics/StatisticsTestDoubles.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace oxtest::statistics_event_test {

namespace {

using oxhelper::ByteArrayTuple;
using oxhelper::StatisticsEvent;
using Header = StatisticsEvent::Header;

// The byte form of a list of texts.
ByteArrayTuple TextList(std::vector<std::string_view> texts) {
  // Each text is written as a four-byte length, lowest byte first, followed by its bytes, so NET
  // becomes 03 00 00 00 and the three letters.
  return oxhelper::ByteArrayHelper::VectorToByteArrayTuple(texts);
}

// Wraps the bytes as they are, without lengths, so that a test can build lists that are malformed.
ByteArrayTuple Bytes(const std::string& bytes) { return oxhelper::MakeByteArrayTuple(bytes); }

// Even an event without a name has all four fields, so code that reads a header can rely on the
// keys N, L, G and E.
const Header kEmptyHeader{{"N", ""}, {"L", ""}, {"G", ""}, {"E", ""}};

TEST(StatisticsEventFromByteArray, FourTextsMakeTheEventAndOtherFormsTheEmptyOne) {
  // The codes lead to the key of an existing constant, so the event from bytes shares its id and
  // no new key is added.
  const StatisticsEvent known = StatisticsEvent::FromByteArray(TextList({"OX", "NET", "SESS", "STAT"}));
  EXPECT_EQ(known.GetId(), oxclientbase::kEventNetSessStat.GetId());
  EXPECT_EQ(known.GetHeader(), oxclientbase::kEventNetSessStat.GetHeader());

  const std::size_t before = oxhelper::StatisticsEventRegistry::Instance().Count();
  const StatisticsEvent fresh = StatisticsEvent::FromByteArray(TextList({"OX", "XY", "FROM-BYTES", "E"}));
  // A key from bytes is registered like any other and takes the next id. Library XY is accepted
  // here, while ClientStatisticsEvent would throw.
  EXPECT_EQ(fresh.GetId(), static_cast<std::int32_t>(before));
  EXPECT_EQ(StatisticsEvent("OX", "XY", "FROM-BYTES", "E").GetId(), fresh.GetId());

  // Texts are bytes: any octets, no terminator.
  const std::string binary("\x00\xFF", 2);
  // The zero byte survives because the length says where the text ends; binary is likewise built
  // with an explicit size of 2, as a plain literal would stop at the zero.
  const StatisticsEvent odd = StatisticsEvent::FromByteArray(TextList({"OX", binary, "FROM-BYTES", "E"}));
  EXPECT_EQ(odd.GetHeader().at("L"), binary);
  EXPECT_NE(odd.GetId(), 0);

  struct Case {
    const char* name;
    ByteArrayTuple bytes;
    Header header;
  } cases[] = {
      {"nothing", ByteArrayTuple{}, kEmptyHeader},
      {"three texts", TextList({"OX", "NET", "SESS"}), kEmptyHeader},
      {"five texts", TextList({"OX", "NET", "SESS", "STAT", "X"}), kEmptyHeader},
      {"burned key", TextList({"OX", "CHAT", "CPR", "NCR"}), kEmptyHeader},
      {"four empty texts", TextList({"", "", "", ""}), kEmptyHeader},
      {"an empty code", TextList({"OX", "", "SESS", "STAT"}),
       Header{{"N", "OX"}, {"L", ""}, {"G", "SESS"}, {"E", "STAT"}}},
  };
  // A burned key gives the empty event here, while the constructor throws for it. The last case
  // keeps its texts although its id is 0, so the id and not the header tells whether an event is
  // usable.
  for (const Case& c : cases) {
    const StatisticsEvent event = StatisticsEvent::FromByteArray(c.bytes);
    EXPECT_EQ(event.GetId(), 0) << c.name;
    EXPECT_EQ(event.GetHeader(), c.header) << c.name;
  }
}

TEST(StatisticsEventFromByteArray, MalformedListsThrowTheHelpersTexts) {
  // Three complete texts, so that in the cases that extend it the reading fails only at the fourth
  // entry.
  const std::string good(oxhelper::ByteArrayView(TextList({"OX", "NET", "SESS"})));
  struct Case {
    const char* name;
    std::string bytes;
    const char* text;
  } cases[] = {
      {"last length field of two bytes", good + std::string("\x04\x00", 2),
       oxhelper::ByteArrayHelper::kLengthUnreadableText},
      {"one byte", std::string("\x00", 1), oxhelper::ByteArrayHelper::kLengthUnreadableText},
      {"length past the end", good + std::string("\x05\x00\x00\x00STAT", 8),
       oxhelper::ByteArrayHelper::kLengthTooLargeText},
      {"huge length", std::string("\xFF\xFF\xFF\xFF", 4), oxhelper::ByteArrayHelper::kLengthTooLargeText},
  };
  // In the third case the length says 5 and only the 4 bytes of STAT follow. The huge length also
  // tests the comparison: adding 4 to 0xFFFFFFFF in 32 bits wraps to 3, which would look as if it
  // fitted.
  for (const Case& c : cases) {
    try {
      // Broken lengths throw, while a readable list with the wrong number of texts gives the empty
      // event. A caller that reads foreign bytes has to handle both.
      StatisticsEvent::FromByteArray(Bytes(c.bytes));
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const oxhelper::StatisticsEventBurnedException&) {
      // Caught first, so that this type is reported as wrong and not compared by its text.
      ADD_FAILURE() << c.name << ": wrong exception";
    } catch (const oxhelper::CException& e) {
      EXPECT_STREQ(e.what(), c.text) << c.name;
    }
  }
}

// Every test leaves nothing installed.
class StatisticsEventSendTest : public ::testing::Test {
 protected:
  void SetUp() override { handle = StatisticsEvent::Install(writer, configuration); }
  void TearDown() override {
    // Uninstall can leave a weak reference to a writer that is still alive, so an Install of two
    // null pointers follows to clear it. The core sender comes last because Install also registers
    // one.
    StatisticsEvent::Uninstall(handle);
    StatisticsEvent::Install(nullptr, nullptr);
    oxhelper::SetStatisticsEventSender(nullptr);
  }

  std::shared_ptr<oxtest::RecordingStatisticsWriter> writer = std::make_shared<oxtest::RecordingStatisticsWriter>();
  std::shared_ptr<oxtest::StatisticsConfigurationDouble> configuration =
      std::make_shared<oxtest::StatisticsConfigurationDouble>();
  // Handed back to Uninstall, which gives up this installation; tests that install again store the
  // new handle here so that TearDown ends the latest one.
  oxhelper::StatisticsHandle handle;
  const StatisticsEvent& event = oxclientbase::kEventNetSessStat;
};

TEST_F(StatisticsEventSendTest, AnEnabledEventReachesTheWriterWithItsHeaderAndBytes) {
  configuration->Enable(event);
  oxstatisticsevents::SessionStatistics message;
  message.set_actionid(5);
  message.set_platform("arm");
  event.Send(message);

  const auto reports = writer->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].header, (Header{{"N", "OX"}, {"L", "NET"}, {"G", "SESS"}, {"E", "STAT"}}));
  // The writer receives the message's own serialised form, without a length or frame around it.
  EXPECT_EQ(reports[0].bytes, message.SerializeAsString());

  // An empty message is an empty byte string.
  event.Send(oxstatisticsevents::SessionStatistics());
  ASSERT_EQ(writer->Reports().size(), 2u);
  EXPECT_EQ(writer->Reports()[1].bytes, "");
  // The report is still written, but no buffer comes with it, so a writer has to accept zero bytes
  // without a buffer.
  EXPECT_FALSE(writer->Reports()[1].hadBuffer);
}

TEST_F(StatisticsEventSendTest, NothingIsSerialisedWithoutWriterConfigurationOrEnabledEvent) {
  // Counts how often it is used for serialising, so a count of 0 proves that Send gave up before
  // doing that work.
  oxtest::CountingMessage message;

  // No writer installed, as before the first Install.
  configuration->Enable(event);
  // The event is enabled, so the missing writer is the only reason left for dropping the report.
  handle = StatisticsEvent::Install(nullptr, configuration);
  event.Send(message);
  EXPECT_EQ(message.Touched(), 0);

  // The event is not enabled.
  handle = StatisticsEvent::Install(writer, configuration);
  oxclientbase::kEventNetVerChng.Send(message);
  EXPECT_EQ(message.Touched(), 0);

  // Enabled, but the configuration is gone.
  std::weak_ptr<oxtest::StatisticsConfigurationDouble> weakConfiguration = configuration;
  configuration.reset();
  // The fixture held the only owning pointer, so expiry shows that Install does not keep the
  // configuration alive. A configuration that is gone counts as not enabling anything.
  EXPECT_TRUE(weakConfiguration.expired());
  event.Send(message);
  EXPECT_EQ(message.Touched(), 0);

  // Installed without a configuration.
  auto kept = std::make_shared<oxtest::StatisticsConfigurationDouble>();
  kept->Enable(event);
  handle = StatisticsEvent::Install(writer, nullptr);
  event.Send(message);
  EXPECT_EQ(message.Touched(), 0);

  // Now enabled.
  handle = StatisticsEvent::Install(writer, kept);
  event.Send(message);
  EXPECT_GT(message.Touched(), 0);
  // The count of 1 also shows that none of the sends above reached the writer.
  EXPECT_EQ(writer->Reports().size(), 1u);

  // After Uninstall another holder keeps the writer installed ...
  StatisticsEvent::Uninstall(handle);
  event.Send(message);
  EXPECT_EQ(writer->Reports().size(), 2u);
  // ... until it lets go: the weak reference left behind has expired.
  std::weak_ptr<oxtest::RecordingStatisticsWriter> weakWriter = writer;
  writer.reset();
  EXPECT_TRUE(weakWriter.expired());
  // Two sends have used the message by now, so the last one is measured against this count and not
  // against 0.
  const int touched = message.Touched();
  event.Send(message);
  EXPECT_EQ(message.Touched(), touched);
}

TEST_F(StatisticsEventSendTest, TheDefaultHeaderAddsFieldsButNeverReplacesTheEventsOwn) {
  configuration->Enable(event);
  int calls = 0;
  // Offers its own N and E, which must lose against the event's codes, and three new keys, of
  // which Z has an empty value and is still kept.
  StatisticsEvent::SetDefaultHeader([&calls] {
    ++calls;
    return Header{{"N", "provider"}, {"E", "provider"}, {"A", "1"}, {"\xC3\xA4", "2"}, {"Z", ""}};
  });
  event.Send(oxtest::CountingMessage());
  // The provider is asked once for each report that is sent, so its values can differ from one
  // report to the next.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(writer->Reports().size(), 1u);
  EXPECT_EQ(writer->Reports()[0].header, (Header{{"A", "1"},
                                                 {"E", "STAT"},
                                                 {"G", "SESS"},
                                                 {"L", "NET"},
                                                 {"N", "OX"},
                                                 {"Z", ""},
                                                 {"\xC3\xA4", "2"}}));
  // Keys are ordered byte-wise: the non-ASCII key comes last.
  EXPECT_EQ(writer->Reports()[0].header.rbegin()->first, "\xC3\xA4");

  // The provider is not asked for a report that is dropped.
  oxclientbase::kEventNetVerChng.Send(oxtest::CountingMessage());
  // Whether the event is enabled is settled before the header is built, so a dropped report costs
  // no call of the provider.
  EXPECT_EQ(calls, 1);

  // Uninstall removes it: without a provider the header is the event's four fields.
  StatisticsEvent::Uninstall(handle);
  // The fixture still owns the writer, so the report goes out after Uninstall, now without the
  // provider's fields.
  event.Send(oxtest::CountingMessage());
  ASSERT_EQ(writer->Reports().size(), 2u);
  EXPECT_EQ(writer->Reports()[1].header.size(), 4u);
  EXPECT_EQ(calls, 1);
}

// Reports are sent from destructors and teardown paths: a failure of the
// provider, the configuration or the writer is logged and the report dropped,
// never thrown at the reporter.
TEST_F(StatisticsEventSendTest, FailuresBehindSendAreLoggedAndNeverThrown) {
  configuration->Enable(event);
  struct NotAStandardException {};
  struct Case {
    const char* name;
    std::function<void()> fail;
    // The third case compares with the what() text that the standard library gives std::bad_alloc,
    // so it depends on the library in use.
    std::wstring line;
  } cases[] = {
      {"provider", [] { throw oxhelper::CException("no header"); }, L"StatisticsEvent::Send exception: no header"},
      {"writer", [] { throw std::runtime_error("disk full"); }, L"StatisticsEvent::Send exception: disk full"},
      {"configuration", [] { throw std::bad_alloc(); }, L"StatisticsEvent::Send exception: std::bad_alloc"},
      {"anything else", [] { throw NotAStandardException(); }, L"StatisticsEvent::Send: unknown exception"},
  };
  for (const Case& c : cases) {
    // All three hooks are installed in every case, and this name picks the one that throws.
    const std::string where = c.name;
    StatisticsEvent::SetDefaultHeader([&] {
      if (where == "provider") c.fail();
      return Header{};
    });
    writer->onWrite = [&] {
      // The last case also throws from the writer, but a type unrelated to std::exception, so only
      // a handler for any type can stop it.
      if (where == "writer" || where == "anything else") c.fail();
    };
    configuration->onIsEnabled = [&] {
      if (where == "configuration") c.fail();
    };
    oxtest::LogCapture capture;
    EXPECT_NO_THROW(event.Send(oxtest::CountingMessage())) << c.name;
    // Exactly one line at level 300 per failure: no second message from another layer and none
    // missing.
    EXPECT_THAT(capture.Lines(), ::testing::ElementsAre(std::make_pair(300, c.line))) << c.name;
  }
  // The hooks refer to variables of the loop that no longer exist, so they are removed before
  // anything can call them. The provider of the last case goes with Uninstall in TearDown.
  writer->onWrite = nullptr;
  configuration->onIsEnabled = nullptr;
  // No failed case left a report behind, not even those that failed inside the writer.
  EXPECT_TRUE(writer->Reports().empty());
}

TEST_F(StatisticsEventSendTest, ReportsFromManyThreadsWhileTheDefaultHeaderChanges) {
  configuration->Enable(event);
  constexpr int kThreads = 6;
  constexpr int kReports = 300;
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop.load(); ++i) {
      const std::string value = std::to_string(i);
      // The provider owns a copy of value because a sender may call it after this pass of the loop
      // has ended.
      StatisticsEvent::SetDefaultHeader([value] { return Header{{"U", value}}; });
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&] {
      oxstatisticsevents::SessionStatistics message;
      message.set_actionid(7);
      for (int i = 0; i < kReports; ++i) event.Send(message);
    });
  }
  // The senders finish before stop is set, so the default header keeps changing for as long as
  // reports are being sent.
  for (auto& sender : senders) sender.join();
  stop = true;
  changer.join();

  const auto reports = writer->Reports();
  // 6 threads with 300 reports each make 1800; a smaller number would mean that a change of the
  // header had cost a report.
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kThreads * kReports));
  for (const auto& report : reports) {
    ASSERT_EQ(report.header.at("N"), "OX");
    // Protobuf writes field 1 as a varint with the tag 08, followed by the value 7. Any other
    // bytes would mean that reports had been mixed up between threads.
    ASSERT_EQ(report.bytes, "\x08\x07");
  }
}

TEST_F(StatisticsEventSendTest, InstallRegistersTheCoreSenderAndUninstallRemovesIt) {
  configuration->Enable(oxclientbase::kEventCbOxMgmr);
  // The fixture's Install has already registered this sender; the test sets none itself.
  const auto sender = oxhelper::GetStatisticsEventSender();
  ASSERT_NE(sender, nullptr);

  oxstatisticsevents::GenericCoreData core;
  sender->FillCoreData(core);
  // The client's core data: what every report of this application carries.
  EXPECT_EQ(core.platform(), oxstatisticsevents::OS_TYPE_5);
  EXPECT_TRUE(core.has_productversion());
  EXPECT_TRUE(core.has_osversion());

  oxstatisticsevents::SessionStatistics message;
  message.set_actionid(1);
  // The name has three codes, and OX is added in front, as for the client's constants.
  sender->Send({"CB", "OX", "MGMR"}, message);
  sender->Send({"NET", "SESS", "STAT"}, message);  // not enabled
  const auto reports = writer->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].header, oxclientbase::kEventCbOxMgmr.GetHeader());
  EXPECT_EQ(reports[0].bytes, "\x08\x01");

  // A name that makes no event is logged, not thrown.
  oxtest::LogCapture capture;
  // The exception of ClientStatisticsEvent is caught inside the sender. A burned key is logged
  // here as well, while FromByteArray turns it into the empty event without throwing.
  EXPECT_NO_THROW(sender->Send({"XY", "OX", "MGMR"}, message));
  EXPECT_NO_THROW(sender->Send({"CHAT", "CPR", "NCR"}, message));
  const std::wstring prefix = L"ClientStatisticsEventSender::Send exception: ";
  EXPECT_THAT(capture.Lines(), ::testing::ElementsAre(std::make_pair(300, prefix + L"Unexpected library XY"),
                                                      std::make_pair(300, prefix + L"OX-CHAT-CPR-NCR")));
  EXPECT_EQ(writer->Reports().size(), 1u);

  StatisticsEvent::Uninstall(handle);
  // Core code that asks for the sender after this gets null and has to allow for it.
  EXPECT_EQ(oxhelper::GetStatisticsEventSender(), nullptr);
}

}  // namespace

}  // namespace oxtest::statistics_event_test
