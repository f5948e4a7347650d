// Reads arbitrary bytes as data-stream command headers: once as the body of a
// carrier command whose type comes from the first byte, once as a whole V1
// frame. Every length the header announces must be checked before it is used.
#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCmdDataStreamHeader.h"
#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace oxfuzz::c_cmd_data_stream_fuzz {

namespace {

std::uint32_t Touch(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return sum;
}

void Inspect(const oxhelper::CCmdDataStream& view, std::uint32_t available) {
  if (oxhelper::CCmdDataStream::GetHeaderSize(view.GetCommandType()) > available) std::abort();
  volatile std::uint32_t sink = view.GetStreamId() + view.GetSequenceNumber() + view.GetAttachedDataLength();
  try {
    sink = sink + Touch(view.GetAttachedData());
  } catch (const oxhelper::CCmdDataStreamException&) {
  }
  try {
    sink = sink + Touch(view.GetPayload());
  } catch (const oxhelper::CCmdDataStreamException&) {
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(1000);
  (void)quiet;
  if (size == 0 || size > 70000) return 0;

  static const std::uint16_t kTypes[] = {107, 116, 118, 119, 108, 0};
  const std::uint16_t type = kTypes[data[0] % 6];
  oxhelper::CCommand command(type, data + 1, static_cast<std::uint32_t>(size - 1));
  try {
    oxhelper::CCmdDataStream view(command);
    Inspect(view, command.GetLength());
  } catch (const oxhelper::CCmdDataStreamException&) {
  }

  try {
    oxhelper::CCmdDataStream frame(data, static_cast<std::uint32_t>(size));
    Inspect(frame, static_cast<std::uint32_t>(size - 5));
  } catch (const oxhelper::CCmdDataStreamException&) {
  }

  // The writable view never writes past the body it was given.
  oxhelper::CCmdDataStreamHeader header(command);
  header.SetStreamId(1);
  header.SetBucketId(2);
  header.SetAttachedDataLength(3);
  header.SetSequenceNumber(4);
  std::uint8_t* payload = header.GetPayload();
  if (payload != nullptr && payload > command.GetData() + command.GetLength()) std::abort();
  return 0;
}

}  // namespace oxfuzz::c_cmd_data_stream_fuzz
