// The carrier-command frame reader over about 1 MiB of frames (V1 or V2, with
// bodies of the given size, of a scrambled type so that every body is rotated
// back), fed 1 byte, 1 KiB or 32 KiB at a time: frames/s and MB/s of stream.
#include <benchmark/benchmark.h>

#include "core/commands/CCommand.h"
#include "transport/connection/CCommandStreamParser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace oxbench::c_command_stream_parser_bench {

namespace {

std::vector<std::uint8_t> FrameStream(bool v2, std::size_t body, std::size_t* count) {
  std::stringbuf stream;
  std::vector<std::uint8_t> data(body);
  std::uint32_t x = 7;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  *count = 0;
  oxhelper::CCommand command(20, data.data(), static_cast<std::uint32_t>(data.size()));
  while (stream.str().size() < (1u << 20)) {
    if (v2) {
      oxhelper::CCommand::PushHeaderInStreambufV2(stream, 20, command.GetLength(), static_cast<std::uint32_t>(*count),
                                                  0, 3);
      command.PushBodyInStreambuf(stream);
    } else {
      command.PushInStreambufV1(stream);
    }
    ++*count;
  }
  const std::string text = stream.str();
  return {text.begin(), text.end()};
}

// Arguments: version (1 or 2), body bytes per frame, bytes per write.
void BM_CCommandStreamParser(benchmark::State& state) {
  const bool v2 = state.range(0) == 2;
  const auto body = static_cast<std::size_t>(state.range(1));
  const auto piece = static_cast<std::size_t>(state.range(2));
  std::size_t count = 0;
  const std::vector<std::uint8_t> stream = FrameStream(v2, body, &count);
  for (auto _ : state) {
    oxasiolib::CCommandStreamParser parser;
    oxhelper::CCommand command;
    oxasiolib::CCommandFrameHeader header;
    std::size_t parsed = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      parser.Write(stream.data() + at, std::min(piece, stream.size() - at));
      while (!parser.ParseNext(command, header)) ++parsed;
    }
    if (parsed != count) std::abort();
    benchmark::DoNotOptimize(command.GetData());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frames"] = static_cast<double>(count);
}

void ParserArguments(benchmark::internal::Benchmark* b) {
  for (int version : {1, 2})
    for (int body : {64, 1000})
      for (int piece : {1, 1024, 32768}) b->Args({version, body, piece});
}
BENCHMARK(BM_CCommandStreamParser)->Apply(ParserArguments)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::c_command_stream_parser_bench
