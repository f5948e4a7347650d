// The legacy data channel's accumulator fed a channel's bytes (plain, in one
// class; inflated when the class has the deflate bit) once whole and once in
// pieces of the sizes the input gives. It fails when the two give different
// commands, or when only one of them finds the bytes unreadable.
//
// Input: one byte of options (bit 0: a deflating class), one byte of piece
// size (0: pieces of 1 to 64 bytes from a running pattern), then the bytes.
#include "fuzz/FuzzSupport.h"

#include "tests/network/streams/LegacyChannelWorld.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace oxfuzz::legacy_data_accumulator_fuzz {

namespace {

struct Fed {
  std::vector<oxhelper::ByteArrayTuple> commands;
  bool broken = false;
};

Fed Feed(oxtest::streamstest::StreamsWorld& world, const std::vector<std::uint8_t>& bytes, std::uint32_t priorityClass,
         std::size_t piece) {
  Fed fed;
  {
    oxtest::legacytest::LegacyEnd end(world);
    auto& accumulator = end.Receiver().GetAccumulator();
    std::vector<std::uint8_t> copy = bytes;
    std::size_t at = 0;
    std::size_t step = 0;
    while (at < copy.size()) {
      const std::size_t length =
          piece == 0 ? copy.size() : std::min(copy.size() - at, piece == 0xFF ? 1 + (step++ * 7) % 64 : piece);
      if (!accumulator.AddData(copy.data() + at, static_cast<std::uint32_t>(length), false, priorityClass)) break;
      at += length;
    }
    fed.broken = accumulator.IsBroken();
    for (oxhelper::BCommand command : end.received) {
      command.RemoveParam(oxhelper::BCommandParam::CommandId);  // unique per made command
      fed.commands.push_back(command.Serialize());
    }
    for (const auto& carrier : end.remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
    world.Pump();
    world.remotes.erase(std::remove(world.remotes.begin(), world.remotes.end(), end.remote), world.remotes.end());
  }
  world.sessions->manager->ClearSessionTable();
  // The stand-in GUI process keeps what reaches it; nothing of one input may
  // stay for the next (the leak check would see it grow).
  world.gui->ClearReceived();
  return fed;
}

bool Same(const oxhelper::ByteArrayTuple& a, const oxhelper::ByteArrayTuple& b) {
  return a.first == b.first && std::equal(a.second.get(), a.second.get() + a.first, b.second.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static oxtest::legacytest::PlatformClockScope platformClock;
  static oxtest::streamstest::StreamsWorld world;
  if (size < 2 || size > 16384) return 0;  // inflated, far below the buffers' limit
  const std::uint32_t priorityClass = (data[0] & 1) != 0 ? 136 : 128;
  const std::size_t piece = data[1] == 0 ? 0xFF : data[1];
  const std::vector<std::uint8_t> bytes(data + 2, data + size);
  const Fed whole = Feed(world, bytes, priorityClass, 0);
  const Fed pieces = Feed(world, bytes, priorityClass, piece);
  if (whole.broken != pieces.broken) std::abort();
  if (whole.broken) return 0;
  if (whole.commands.size() != pieces.commands.size()) std::abort();
  for (std::size_t i = 0; i < whole.commands.size(); ++i) {
    if (!Same(whole.commands[i], pieces.commands[i])) std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::legacy_data_accumulator_fuzz
