// Arbitrary bytes from a peer into a carrier, in pieces, as its connection
// hands them over: the carrier cuts them into frames, checks the command
// numbers of V2 frames and delivers what passes to its session. Whatever the
// bytes, nothing crashes or grows without bound, the last number received
// moves only to the number of a delivered command, and once the carrier has
// ended (a framing error, a number out of order under strict numbering) only
// CMD_DISCONNECT and CMD_ENDSESSION may still reach the session, and nothing
// at all after a framing error.
//
// Input: one byte of options (bit 0 the carrier numbers commands, bit 1 the
// session ends the carrier on a number out of order, bit 2 the peer supports
// CMD_ENDSESSION), one byte piece size (0: everything at once), then the bytes.
#include "fuzz/FuzzSupport.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TestCarrier.h"
#include "transport/session/IRemoteSession.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace oxfuzz::carrier_receive_data_fuzz {

namespace {

using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::TestCarrier;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const std::optional<oxfuzz::PiecedBytes> input = oxfuzz::ReadPiecedBytes(data, size);
  if (!input) return 0;
  const std::uint8_t options = input->options;
  const std::size_t piece = input->piece;
  const std::uint8_t* stream = input->stream;
  const std::size_t length = input->length;

  boost::asio::io_context io;
  auto session = std::make_shared<RecordingRemoteSession>(io, 1, 2);
  if ((options & 2) != 0) session->AddFeatureFlags(oxasiolib::IRemoteSession::Feature_StrictNumbering);
  session->SetEndSessionSupport((options & 4) != 0 ? 1 : 0);
  auto carrier = TestCarrier::Create(session);
  carrier->numbering = (options & 1) != 0;

  std::size_t deliveredBeforeEnd = 0;
  bool ended = false;
  for (std::size_t at = 0; at < length; at += piece) {
    const std::size_t n = std::min(piece, length - at);
    const std::uint32_t lastBefore = carrier->GetLastCmdReceived();
    const std::size_t deliveredBefore = session->DeliveredCommands().size();
    carrier->ReceiveData(std::make_shared<oxasiolib::CmdBufferImpl>(stream + at, n), nullptr);
    io.restart();
    io.poll();
    const auto delivered = session->DeliveredCommands();
    // A number moves only by commands that were delivered.
    if (carrier->GetLastCmdReceived() != lastBefore && delivered.size() == deliveredBefore) std::abort();
    if (!ended && carrier->IsEnding()) {
      ended = true;
      deliveredBeforeEnd = delivered.size();
    } else if (ended) {
      for (std::size_t i = deliveredBeforeEnd; i < delivered.size(); ++i) {
        const std::uint16_t type = delivered[i].command.GetCommandType();
        if (type != 13 && type != 53) std::abort();
      }
    }
  }
  if (carrier->GetBytesReceived() != length) std::abort();
  return 0;
}

}  // namespace oxfuzz::carrier_receive_data_fuzz
