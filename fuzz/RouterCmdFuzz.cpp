// Feeds carrier-command bodies to the reassembly of routed commands, as a
// receiving handler would: every completed command is taken with the
// Deserialize call its payload kind names.
//
// Whatever the pieces, the unfinished commands stay within the senders' and
// the bytes' bounds; the clock moves on a second per piece, so that commands
// left unfinished expire.
//
// Input: records of a uint16 length (little-endian) and that many body bytes;
// a record cut short by the end of the input takes what is left.

#include "core/commands/RouterCmd.h"
#include "core/runtime/CException.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace oxfuzz::router_cmd_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  oxhelper::RouterCmd::Limits limits;
  limits.maxSenders = 8;
  limits.maxBytesPerSender = 256 * 1024;
  limits.maxTotalBytes = 512 * 1024;
  std::uint64_t now = 0;
  limits.clock = [&now] { return now; };
  oxhelper::RouterCmd router(limits);
  std::size_t position = 0;
  while (position + 2 <= size) {
    std::size_t length = data[position] | (data[position + 1] << 8);
    position += 2;
    if (length > size - position) length = size - position;
    const oxhelper::CCommand piece(oxhelper::RouterCmd::kCommandType, data + position,
                                   static_cast<std::uint32_t>(length));
    position += length;
    now += 1000;
    bool complete = false;
    try {
      complete = router.AddCCommand(piece);
    } catch (const oxhelper::CException&) {
    }
    if (router.GetSenderCount() > limits.maxSenders || router.GetTotalBufferedBytes() > limits.maxTotalBytes) {
      std::abort();
    }
    if (!complete) continue;
    oxhelper::tRouterCmd header;
    header.ReadFrom(piece.GetData(), piece.GetLength());
    if (header.payloadKind == oxhelper::RouterCmdPayload_CCommands) {
      std::vector<oxhelper::CCommand> commands;
      router.DeserializeCCmds(commands);
    } else if (header.payloadKind == oxhelper::RouterCmdPayload_CCommand) {
      oxhelper::CCommand command;
      router.DeserializeCCmd(command);
    } else {
      oxhelper::BCommand command;
      router.DeserializeBCmd(command);
    }
  }
  return 0;
}

}  // namespace oxfuzz::router_cmd_fuzz
