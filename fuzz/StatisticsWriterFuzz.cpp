// The statistics writer with the results of its sends (what the network side
// reports back) chosen by the input: reports written, sends completed with
// any result, early or after the writer's watchdog, the clock moving, the
// log-in changing, flushes, and the writer's end.
//
// Traps when anything throws; when a batch is not a class-35 batch command
// with code 28 of 1 to 1000 event commands, each carrying a report written;
// when one is sent while the device is logged out, or while another batch is
// in flight (sent less than the watchdog's time before and not completed);
// when a report of a batch delivered while in flight, or of one dropped
// (result 3 or unknown), is ever sent again; when more are queued than the
// queue's cap.
//
// Input: operation bytes. Bits 0-2:
//   0 1 + bits 3-7 reports written
//   1 the oldest send not completed yet completes with result bits 3-5 (5:
//     -1, 6 and 7: 4)
//   2 the newest send not completed yet completes with result bits 3-5
//   3 the clock goes bits 3-7 times 10 seconds ahead
//   4 logged in (bit 3) or out
//   5 a flush
//   6 the writer ends and a new one starts (with the reports sent so far)
//   7 1000 reports written
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/settings/ClientSettingsKeys.h"
#include "fuzz/FuzzSupport.h"
#include "statistics/BCommandWriter.h"
#include "statistics/IStatisticCommandSender.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/support/ManualClock.h"

namespace oxfuzz::statistics_writer_fuzz {
namespace {

using oxclientbase::BCommandWriter;
namespace CK = oxclientbase::ClientSettingsKeys;

class Sender : public oxshared::IStatisticCommandSender {
 public:
  struct Send {
    std::set<std::uint32_t> reports;
    std::chrono::microseconds at{0};
    Completion completion;
    bool completed = false;
  };

  explicit Sender(std::function<void(const oxhelper::BCommand&, Send&)> check) : m_check(std::move(check)) {}

  void SendStatisticCommand(const oxhelper::BCommand& command, std::int32_t code, Completion completion) override {
    Check(code == BCommandWriter::kSenderCode);
    Send send;
    send.completion = std::move(completion);
    m_check(command, send);
    sends.push_back(std::move(send));
  }

  std::vector<Send> sends;

 private:
  std::function<void(const oxhelper::BCommand&, Send&)> m_check;
};

class Run {
 public:
  Run() {
    SetLoggedIn(true);
    Make();
  }
  ~Run() {
    End();
    m_io.restart();
    m_io.poll();
  }

  void Step(std::uint8_t op) {
    switch (op & 7) {
      case 0:
        Write(1 + (op >> 3));
        break;
      case 1:
      case 2: {
        static const std::int32_t kResults[] = {0, 1, 2, 3, 4, -1, 4, 4};
        Complete((op & 7) == 1, kResults[(op >> 3) & 7]);
        break;
      }
      case 3:
        m_clock->Advance(boost::posix_time::seconds(10 * (op >> 3)));
        break;
      case 4:
        SetLoggedIn((op & 8) != 0);
        break;
      case 5:
        m_writer->Flush();
        break;
      case 6:
        End();
        Make();
        break;
      default:
        Write(BCommandWriter::kBatchSize);
        break;
    }
    m_io.restart();
    m_io.poll();
    Check(m_writer->QueuedCount() <= BCommandWriter::kQueueLimit + 1);
  }

 private:
  void Make() {
    m_firstOfWriter = m_sender->sends.size();
    m_writer = BCommandWriter::Create(m_sender, m_settings, m_io, m_clock->Factory());
  }
  void End() {
    m_writer.reset();
  }
  void SetLoggedIn(bool loggedIn) {
    m_loggedIn = loggedIn;
    oxtest::SetStatisticsSetting(*m_settings, CK::Is_Logged_In, loggedIn);
  }
  void Write(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string number = std::to_string(m_written++);
      m_writer->Write({{"P", "G"}}, oxhelper::MakeByteArrayTuple(number));
    }
  }

  // Completes a send once; its reports are settled when it was the batch in
  // flight and the result delivers or drops them.
  void Complete(bool oldest, std::int32_t result) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < m_sender->sends.size(); ++i) {
      if (m_sender->sends[i].completed) continue;
      found = i;
      if (oldest) break;
    }
    if (!found) return;
    Sender::Send& send = m_sender->sends[*found];
    const bool inFlight = InFlight(*found);
    send.completed = true;
    if (inFlight && result != 1 && result != 2) m_settled.insert(send.reports.begin(), send.reports.end());
    if (send.completion) {
      const auto completion = std::move(send.completion);
      completion(result);
    }
  }

  // The writer's newest send, neither completed nor past the watchdog.
  bool InFlight(std::size_t index) const {
    const Sender::Send& send = m_sender->sends[index];
    return index >= m_firstOfWriter && index + 1 == m_sender->sends.size() && !send.completed &&
           m_clock->Now() - send.at < std::chrono::microseconds(BCommandWriter::kCompletionTimeout.total_microseconds());
  }

  // A batch as it leaves.
  void CheckBatch(const oxhelper::BCommand& batch, Sender::Send& send) {
    Check(m_loggedIn);
    Check(batch.GetCommandClass() == BCommandWriter::kCommandClass);
    Check(batch.GetCommandType() == BCommandWriter::kBatchCommandType);
    Check(m_sender->sends.empty() || !InFlight(m_sender->sends.size() - 1));
    const std::vector<oxhelper::BCommand> events = oxtest::BatchEvents(batch);
    Check(!events.empty() && events.size() <= BCommandWriter::kBatchSize);
    for (const oxhelper::BCommand& event : events) {
      Check(event.GetCommandClass() == BCommandWriter::kCommandClass);
      Check(event.GetCommandType() == BCommandWriter::kEventCommandType);
      const oxhelper::ByteArrayTuple bytes = event.GetParam(2);
      Check(bytes.first > 0 && bytes.second);
      const std::string text(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
      Check(text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10);
      const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(text));
      Check(number < m_written);
      Check(m_settled.count(number) == 0);
      Check(send.reports.insert(number).second);
    }
    send.at = m_clock->Now();
  }

  boost::asio::io_context m_io;
  const std::shared_ptr<oxtest::ManualClock> m_clock = oxtest::ManualClock::Create();
  const std::shared_ptr<oxclientbase::ClientSettings> m_settings = oxtest::MakeStatisticsSettings();
  const std::shared_ptr<Sender> m_sender =
      std::make_shared<Sender>([this](const oxhelper::BCommand& batch, Sender::Send& send) { CheckBatch(batch, send); });
  std::shared_ptr<BCommandWriter> m_writer;
  bool m_loggedIn = false;
  std::uint32_t m_written = 0;
  // The first send of the writer now living (an ended writer's batch is in flight no more).
  std::size_t m_firstOfWriter = 0;
  // Reports delivered or dropped: never sent again.
  std::set<std::uint32_t> m_settled;
};

}  // namespace
}  // namespace oxfuzz::statistics_writer_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    oxfuzz::statistics_writer_fuzz::Run run;
    for (std::size_t i = 0; i < size && i < 256; ++i) run.Step(data[i]);
  });
}
