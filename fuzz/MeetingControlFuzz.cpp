// The router-side meeting control fed with what three connections could send:
// meeting commands (CMD_MEETING_CONTROL) and stream data (107, 116, 118,
// 119), over the real stream factory.
//
// Input: one byte of options (bit 0: meeting type 3, else 0; bit 1: a limit
// of 2 participants), then records: one byte (bits 0-1: the connection, 0 to
// 2; bits 2-4: the carrier command type, 57, 107, 116, 118 or 119), one byte
// of body length, the body. After every record no table may pass its bound
// and the counted participants may not exceed the participants present. At
// the end every send is completed and every posted completion run: each
// completion handler handed in runs at most once, a data command's exactly
// once. Nothing may throw.
#include "fuzz/FuzzSupport.h"

#include "core/commands/CCommand.h"
#include "meetings/CMeetingControl.h"
#include "tests/meetings/MeetingControlWorld.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "tests/transport/streams/CacheFileDoubles.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/PrioritizedCommandFactory.h"
#include "transport/streams/StreamFactory.h"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace oxfuzz::meeting_control_fuzz {

namespace {

constexpr std::size_t kControlFuzzMaxRecords = 256;
constexpr std::array<std::uint16_t, 5> kControlFuzzTypes = {57, 107, 116, 118, 119};

void ControlFuzzCheck(bool condition) {
  if (!condition) std::abort();
}

// How often each handed-in handler ran.
struct HandlerCounts {
  oxasiolib::SendHandler Make(bool data) {
    const std::size_t index = runs.size();
    runs.push_back(0);
    isData.push_back(data);
    return [this, index](const boost::system::error_code&) { ++runs[index]; };
  }
  std::vector<int> runs;
  std::vector<bool> isData;
};

}  // namespace
}  // namespace oxfuzz::meeting_control_fuzz

using oxfuzz::meeting_control_fuzz::ControlFuzzCheck;
using oxfuzz::meeting_control_fuzz::HandlerCounts;
using oxfuzz::meeting_control_fuzz::kControlFuzzMaxRecords;
using oxfuzz::meeting_control_fuzz::kControlFuzzTypes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 1 || size > 100000) return 0;

  HandlerCounts counts;
  boost::asio::io_context streamIo;
  {
    auto files = std::make_shared<oxtest::transporttest::CacheFileFactories>(streamIo.get_executor());
    auto streams = std::make_unique<oxasiolib::StreamFactory>(
        1, std::make_shared<oxasiolib::PrioritizedCommandFactory>(), files, files, streamIo.get_executor());
    oxtest::meetingstest::MeetingControlWorld world((data[0] & 1) != 0 ? 3 : 0, std::move(streams));
    if ((data[0] & 2) != 0) world.control->SetMaximumParticipants(2);
    for (int i = 0; i < 3; ++i) world.Connect();

    std::size_t at = 1;
    for (std::size_t n = 0; n < kControlFuzzMaxRecords && at + 2 <= size; ++n) {
      const std::uint8_t head = data[at];
      const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
      const std::uint8_t* body = data + at + 2;
      at += 2 + length;
      const auto& connection = world.connections[(head & 3) % 3];
      const std::uint16_t type = kControlFuzzTypes[((head >> 2) & 7) % kControlFuzzTypes.size()];
      const oxhelper::CCommand command(type, body, static_cast<std::uint32_t>(length));
      const bool isData = type != 57;
      auto sent = counts.Make(isData);
      auto acknowledged = counts.Make(isData);
      if (type == 57) {
        world.control->CmdMeetingControl(command, connection, nullptr, false, sent, acknowledged);
      } else if (type == 107 || type == 118) {
        world.control->CmdDataStream(command, connection, false, sent, acknowledged);
      } else {
        world.control->CmdBucketDataStream(command, connection, false, sent, acknowledged);
      }
      world.Run();
      streamIo.restart();
      streamIo.poll();

      const std::size_t present = world.control->GetAllParticipants().size();
      ControlFuzzCheck(present <= oxasiolib::CMeetingControl::kMaxParticipants);
      ControlFuzzCheck(world.control->GetStreamIds().size() <= oxasiolib::CMeetingControl::kMaxStreams);
      ControlFuzzCheck(world.control->GetParticipantHistory().size() <=
                       oxasiolib::CMeetingControl::kMaxHistoryRecords);
      ControlFuzzCheck(world.control->GetPendingCount() <= oxasiolib::CMeetingControl::kMaxPendingEntries);
      ControlFuzzCheck(world.control->GetCountedParticipants() <= present);
      for (int run : counts.runs) ControlFuzzCheck(run <= 1);
    }
    // Every send completes; what that posts runs, until nothing is left.
    for (int round = 0; round < 64; ++round) {
      std::size_t progress = 0;
      for (const auto& connection : world.connections) {
        progress += connection->Sends().size();
        oxtest::transporttest::CompleteSends(*connection);
      }
      world.io.restart();
      progress += world.io.poll();
      streamIo.restart();
      progress += streamIo.poll();
      if (progress == 0) break;
    }
    // The control goes first, then its connections; streams go with it.
  }
  streamIo.restart();
  streamIo.poll();
  for (std::size_t i = 0; i < counts.runs.size(); ++i) {
    ControlFuzzCheck(counts.runs[i] <= 1);
    if (counts.isData[i]) ControlFuzzCheck(counts.runs[i] == 1);
  }
  return 0;
}
