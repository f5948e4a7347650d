// The black-screen statistics of a session under any sequence of the hub's
// beginnings (with their flag) and ends, the session's stops and steps of the
// router clock (which may know no time). It fails on a crash, on a reported
// period without its start time, state or end time, on a period whose state
// is not the inverse of its beginning's flag, on an event from a stop that
// found no period, on a stop that found periods and sent none (or not the
// first ones, up to the session's bound), on more than one event per session,
// and on an event that does not read.
//
// Input: one byte per operation: the low two bits choose it (0 a beginning
// with the flag in bit 2, 1 an end, 2 a stop, 3 a clock step of the upper
// five bits in seconds; a step of 31 makes the clock know no time). The
// session's destructor stops it once more at the end.
#include "fuzz/FuzzSupport.h"

#include "core/runtime/IOXBaseClock.h"
#include "network/session/OXSessionInformation.h"
#include "network/statistics/SessionInfoStatisticsHelper.h"
#include "statistics/BlackScreenData.pb.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/IStatisticsConfiguration.h"
#include "statistics/IStatisticsWriter.h"
#include "statistics/StatisticsEvent.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxfuzz::black_screen_sequence_fuzz {

namespace {

constexpr std::size_t kBlackScreenFuzzMaxOperations = 4096;

class BlackScreenFuzzClock final : public oxclientbase::IOXBaseClock {
 public:
  boost::posix_time::ptime GetRouterTime() override { return now; }
  boost::posix_time::ptime now = boost::posix_time::time_from_string("2024-01-02 03:04:05");
};

// Keeps the reports of the current input.
class BlackScreenFuzzWriter final : public oxhelper::IStatisticsWriter {
 public:
  void Write(const oxhelper::StatisticsHeader& header, const oxhelper::ByteArrayTuple& bytes) override {
    Check(header == oxclientbase::kEventNetBlkscr1.GetHeader());
    reports.emplace_back(oxhelper::ByteArrayView(bytes));
  }
  void Flush() override {}
  std::vector<std::string> reports;
};

class BlackScreenFuzzConfiguration final : public oxhelper::IStatisticsConfiguration {
 public:
  bool IsEnabled(const oxhelper::StatisticsEvent& event) override {
    return event.GetId() == oxclientbase::kEventNetBlkscr1.GetId();
  }
};

struct BlackScreenFuzzStatistics {
  BlackScreenFuzzStatistics() { handle = oxhelper::StatisticsEvent::Install(writer, configuration); }
  std::shared_ptr<BlackScreenFuzzWriter> writer = std::make_shared<BlackScreenFuzzWriter>();
  std::shared_ptr<BlackScreenFuzzConfiguration> configuration = std::make_shared<BlackScreenFuzzConfiguration>();
  oxhelper::StatisticsHandle handle;
};

// What the helper should hold: the closed periods' flags and the open one's.
struct BlackScreenFuzzModel {
  std::vector<bool> closed;
  std::optional<bool> open;
  bool stopped = false;
};

// A stop: one event with the periods the model holds, or none.
void CheckStop(BlackScreenFuzzModel& model, BlackScreenFuzzWriter& writer, std::size_t reportsBefore,
               std::uint32_t sessionId) {
  std::vector<bool> expected;
  if (!model.stopped) {
    expected = model.closed;
    if (model.open) expected.push_back(*model.open);
    // A session keeps its first periods only.
    constexpr auto kKept = static_cast<std::size_t>(oxnetwork::SessionInfoStatisticsHelper::kMaxPeriods);
    if (expected.size() > kKept) expected.resize(kKept);
  }
  model.closed.clear();
  model.open.reset();
  model.stopped = true;
  if (expected.empty()) {
    Check(writer.reports.size() == reportsBefore);
    return;
  }
  Check(writer.reports.size() == reportsBefore + 1);
  oxstatisticsevents::BlackScreenData data;
  Check(data.ParseFromString(writer.reports.back()));
  Check(data.has_sessioncoredata() && data.sessioncoredata().sessionid() == sessionId);
  Check(data.has_coredata());
  Check(static_cast<std::size_t>(data.events_size()) == expected.size());
  for (int i = 0; i < data.events_size(); ++i) {
    const oxstatisticsevents::BlackScreenEvent& event = data.events(i);
    Check(event.has_starttime() && event.has_state() && event.has_endtime());
    Check(!event.starttime().empty() && !event.endtime().empty());
    Check(event.state() == (expected[static_cast<std::size_t>(i)] ? 0 : 1));
  }
}

}  // namespace

}  // namespace oxfuzz::black_screen_sequence_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::black_screen_sequence_fuzz;
  return oxfuzz::RunQuietly(300, [&] {
    static BlackScreenFuzzStatistics statistics;
    BlackScreenFuzzWriter& writer = *statistics.writer;
    writer.reports.clear();
    const auto clock = std::make_shared<BlackScreenFuzzClock>();
    const std::shared_ptr<oxnetwork::OXSessionInformation> session = oxnetwork::OXSessionInformation::Create();
    session->sessionId = 90210;
    session->statisticsHelper = std::make_unique<oxnetwork::SessionInfoStatisticsHelper>(
        *session, [clock] { return clock; });
    oxnetwork::SessionInfoStatisticsHelper& helper = *session->statisticsHelper;
    BlackScreenFuzzModel model;
    for (std::size_t i = 0; i < size && i < kBlackScreenFuzzMaxOperations; ++i) {
      const std::uint8_t operation = data[i];
      switch (operation & 3) {
        case 0: {
          const bool flag = (operation & 4) != 0;
          helper.RecordStart(flag);
          if (!model.stopped) model.open = flag;
          break;
        }
        case 1:
          helper.RecordEnd();
          if (!model.stopped && model.open) model.closed.push_back(*model.open);
          model.open.reset();
          break;
        case 2: {
          const std::size_t before = writer.reports.size();
          helper.Shutdown();
          CheckStop(model, writer, before, session->sessionId);
          break;
        }
        default: {
          const int step = operation >> 3;
          if (step == 31) {
            clock->now = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
          } else {
            if (clock->now.is_special()) clock->now = boost::posix_time::time_from_string("2024-01-02 03:04:05");
            clock->now += boost::posix_time::seconds(step) + boost::posix_time::microseconds(step * 12345);
          }
          break;
        }
      }
    }
    const std::size_t before = writer.reports.size();
    session->statisticsHelper.reset();
    CheckStop(model, writer, before, 90210);
    oxfuzz::Check(writer.reports.size() <= 1);
  });
}
