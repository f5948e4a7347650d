// The incremental parser over a stream of commands, handed over in packets of
// the given size, plain and through an inflating buffer (MB/s of wire form).
#include <benchmark/benchmark.h>

#include "core/commands/BCommand.h"
#include "core/commands/BCommandParser.h"
#include "core/commands/StreamData.h"

#include <string>
#include <vector>

namespace oxbench::b_command_parser_bench {

namespace {

using Bytes = std::vector<std::uint8_t>;

// About 1 MiB of wire form: commands of a few small parameters and one payload.
Bytes CommandStream(std::size_t payload, std::size_t* count) {
  Bytes stream;
  // The fixed seed gives the same payload bytes in every run, which keeps results comparable.
  std::uint32_t x = 1;
  *count = 0;
  // The size is checked before a command is added, so the stream always ends on a command
  // boundary, at or just past 1 MiB.
  while (stream.size() < (1u << 20)) {
    oxhelper::BCommand command(85, 4, std::shared_ptr<const oxhelper::BCommand>());
    command.AddParamInt(1, static_cast<std::int32_t>(*count));
    command.AddParamString(2, L"file.bin");
    std::string data(payload, '\0');
    for (char& c : data) {
      x = x * 1103515245u + 12345u;
      // Takes bits 24 to 27 of the generator, so bytes range from 0 to 15; the first step from
      // seed 1 gives 0x41C67EA6 and thus the byte 1.
      c = static_cast<char>((x >> 24) & 0x0F);  // compressible, not trivially
    }
    command.AddParamStringA(3, data);
    const auto [length, buffer] = command.Serialize();
    stream.insert(stream.end(), buffer.get(), buffer.get() + length);
    ++*count;
  }
  return stream;
}

Bytes Deflated(const Bytes& stream, std::uint32_t compression, std::size_t packet, std::vector<std::size_t>& ends) {
  // One compressor serves the whole stream, so later packets depend on earlier ones and must be
  // inflated in the same order.
  auto sender = oxhelper::CreateStreamData(oxhelper::StreamDirection_Compress, compression, false);
  Bytes out;
  for (std::size_t at = 0; at < stream.size(); at += packet) {
    const std::size_t n = std::min(packet, stream.size() - at);
    // The flush makes the output for this packet available now; without it, bytes could stay in
    // the compressor and the recorded end would not match the packet.
    sender->AppendData(stream.data() + at, static_cast<std::uint32_t>(n), true);
    const std::size_t before = out.size();
    out.resize(before + sender->GetPendingSize());
    sender->ReadData(out.data() + before, static_cast<std::uint32_t>(out.size() - before));
    // Ends are running offsets into `out`, not lengths: packets deflated to 300 and 280 bytes give
    // 300 and 580.
    ends.push_back(out.size());
  }
  return out;
}

// Arguments: payload bytes per command, packet size, compression (1 plain, 3 level 6).
void BM_BCommandParser(benchmark::State& state) {
  const auto payload = static_cast<std::size_t>(state.range(0));
  const auto packet = static_cast<std::size_t>(state.range(1));
  const auto compression = static_cast<std::uint32_t>(state.range(2));
  std::size_t count = 0;
  const Bytes stream = CommandStream(payload, &count);
  std::vector<std::size_t> ends;
  Bytes wire;
  if (compression == oxhelper::StreamCompression_Plain) {
    wire = stream;
    // Running past the size by less than one packet picks up a short last packet: 3000 bytes in
    // packets of 1400 end at 1400, 2800 and 3000. An exact multiple adds no empty packet.
    for (std::size_t at = packet; at < wire.size() + packet; at += packet) ends.push_back(std::min(at, wire.size()));
  } else {
    wire = Deflated(stream, compression, packet, ends);
  }

  for (auto _ : state) {
    // Each pass replays the wire from its first byte, so it needs a parser without leftover input
    // or inflate state from the pass before.
    oxhelper::BCommandParser parser(compression);
    std::size_t parsed = 0;
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      parser.AddData(wire.data() + begin, static_cast<std::uint32_t>(end - begin), 0);
      begin = end;
      // Packet ends ignore command boundaries, so one packet may complete several commands or
      // none; draining until Parse returns nothing covers both.
      while (auto command = parser.Parse()) {
        benchmark::DoNotOptimize(command);
        ++parsed;
      }
    }
    // Compares with the number of commands built, so a run that drops some is reported as an error
    // instead of as a good speed.
    if (parsed != count) state.SkipWithError("lost commands");
  }
  // Counts the uncompressed stream even when deflated packets are fed, so the rates of plain and
  // compressed runs can be compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["commands"] = static_cast<double>(count);
}

BENCHMARK(BM_BCommandParser)
    ->ArgNames({"payload", "packet", "compression"})
    ->Args({16, 1400, 1})
    ->Args({1024, 1400, 1})
    ->Args({1024, 32768, 1})
    ->Args({16384, 32768, 1})
    ->Args({1024, 32768, 3})
    ->Args({16384, 32768, 3});

}  // namespace

}  // namespace oxbench::b_command_parser_bench
