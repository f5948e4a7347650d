// The carrier-command frame reader fed arbitrary bytes in arbitrary pieces,
// as a carrier feeds it: each piece is written, then frames are taken until
// the reader wants more bytes; a framing error ends the stream. After every
// such loop the reader holds at most the unfinished part of one frame, so a
// peer can make it buffer no more than one frame's worth, and every command
// it yields stays within the frame limits. Read whole, the same stream gives
// the same commands, headers and framing error: how the bytes were cut never
// matters. Fed in the same pieces (Feed, the carrier's way, which reads frames
// where they lie in the piece), the stream gives them too, and the reader
// holds no more than with Write after each piece.
//
// Input: one byte n (the number of piece sizes, at most 8), n little-endian
// 16-bit piece sizes (used in turn; 0 counts as 1), then the stream.
#include "fuzz/FuzzSupport.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/connection/CCommandStreamParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

namespace oxfuzz::c_command_stream_parser_fuzz {

namespace {

using oxasiolib::CCommandStreamParser;

// What the state still waits for: more than the reader holds after a loop.
std::size_t StillNeeded(const CCommandStreamParser& parser) {
  const oxasiolib::CCommandFrameHeader& header = parser.GetCurrentHeader();
  switch (parser.GetState()) {
    case CCommandStreamParser::State_ExpectMagic: return 2;
    case CCommandStreamParser::State_ExpectHeaderV1: return 3;
    case CCommandStreamParser::State_ExpectHeaderV2: return 22;
    case CCommandStreamParser::State_SkipHeaderV2: return header.headerSize - 24;
    case CCommandStreamParser::State_ExpectBody: return header.length;
    default: std::abort();
  }
}

// What a reader made of a stream: the commands with their headers, and the
// framing error that ended it (0: none).
struct ParsedStream {
  std::vector<std::tuple<std::uint16_t, std::vector<std::uint8_t>, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::uint32_t>>
      frames;
  int error = 0;
  bool operator==(const ParsedStream&) const = default;
};

void RecordFrame(ParsedStream& parsed, const oxhelper::CCommand& command,
                 const oxasiolib::CCommandFrameHeader& header) {
  std::vector<std::uint8_t> body;
  if (command.GetLength() != 0) body.assign(command.GetData(), command.GetData() + command.GetLength());
  parsed.frames.emplace_back(command.GetCommandType(), std::move(body), header.commandNumber, header.ackNumber,
                             header.flags, header.headerSize);
}

ParsedStream ParseWhole(const std::uint8_t* stream, std::size_t length) {
  ParsedStream parsed;
  CCommandStreamParser parser;
  parser.Write(stream, length);
  for (;;) {
    oxhelper::CCommand command;
    oxasiolib::CCommandFrameHeader header;
    const boost::system::error_code result = parser.ParseNext(command, header);
    if (result) {
      if (result != oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NotEnoughData)) parsed.error = result.value();
      return parsed;
    }
    RecordFrame(parsed, command, header);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0], 8);
  if (size < 1 + 2 * count) return 0;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < count; ++i)
    pieces.push_back(std::max<std::size_t>(1, data[1 + 2 * i] | (data[2 + 2 * i] << 8)));
  if (pieces.empty()) pieces.push_back(size);
  const std::uint8_t* stream = data + 1 + 2 * count;
  const std::size_t length = size - 1 - 2 * count;

  CCommandStreamParser parser;
  ParsedStream parsed;
  std::size_t at = 0;
  for (std::size_t turn = 0; at < length && parsed.error == 0; ++turn) {
    const std::size_t piece = std::min(pieces[turn % pieces.size()], length - at);
    parser.Write(stream + at, piece);
    at += piece;
    for (;;) {
      oxhelper::CCommand command;
      oxasiolib::CCommandFrameHeader header;
      const boost::system::error_code result = parser.ParseNext(command, header);
      if (!result) {
        if (command.GetLength() != header.length || header.length > CCommandStreamParser::kMaxBodyLength)
          std::abort();
        if (header.magic != oxhelper::CCommand::kMagicV1 && header.magic != oxhelper::CCommand::kMagicV2)
          std::abort();
        if (header.magic == oxhelper::CCommand::kMagicV2 &&
            (header.headerSize < 24 || header.headerSize > CCommandStreamParser::kMaxHeaderSizeV2))
          std::abort();
        if (parser.GetState() != CCommandStreamParser::State_ExpectMagic) std::abort();
        RecordFrame(parsed, command, header);
        continue;
      }
      if (result != oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NotEnoughData)) {
        // A framing error ends the stream, as it ends a carrier.
        if (result.category() != oxasiolib::GetAsioLibCategory() || result.value() < 7 || result.value() > 11)
          std::abort();
        (void)parser.ToString(256);
        parsed.error = result.value();
      }
      break;
    }
    if (parsed.error == 0 && parser.GetBufferedSize() >= StillNeeded(parser)) std::abort();
  }
  if (!(parsed == ParseWhole(stream, length))) std::abort();

  CCommandStreamParser feeder;
  ParsedStream fed;
  at = 0;
  for (std::size_t turn = 0; at < length && fed.error == 0; ++turn) {
    const std::size_t piece = std::min(pieces[turn % pieces.size()], length - at);
    const boost::system::error_code result =
        feeder.Feed(stream + at, piece, [&fed](oxhelper::CCommand& command, const oxasiolib::CCommandFrameHeader& header) {
          RecordFrame(fed, command, header);
        });
    at += piece;
    if (result) {
      fed.error = result.value();
    } else if (feeder.GetBufferedSize() >= StillNeeded(feeder)) {
      std::abort();
    }
  }
  if (!(fed == parsed)) std::abort();
  parser.Reset();
  if (parser.GetBufferedSize() != 0 || parser.GetState() != CCommandStreamParser::State_ExpectMagic) std::abort();
  return 0;
}

}  // namespace oxfuzz::c_command_stream_parser_fuzz
