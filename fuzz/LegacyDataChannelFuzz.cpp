// The legacy data channel's receiver as a partner drives it: a record with the
// product's legacy sender and receiver (and accumulator) over a remote session,
// fed carrier commands of the channel (98 to 101 and 106) with any numbers,
// between sends of its own, ticks of the resend timer and partner reconnects.
// It fails when the reorder buffer holds more than its bound, when a buffered
// entry is at or below the last packet received in order, when the sender's
// queue passes its cap, or when the session holds more than its byte budget.
//
// Input: one byte of options (bit 0 encryption active, bit 1 over UDP to the
// partner, bit 2 a partner below version 35), then operations of one byte of
// kind, one byte of length and that many bytes.
#include "fuzz/FuzzSupport.h"

#include "tests/network/streams/LegacyChannelWorld.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace oxfuzz::legacy_data_channel_fuzz {

namespace {

constexpr std::size_t kLegacyFuzzMaxOperations = 512;
constexpr std::uint64_t kLegacyFuzzQueueCap = 4096;
// 19 ahead, or 1024 bridged once and 19 more.
constexpr std::size_t kLegacyFuzzBufferBound = 1024 + 2 * 20;
constexpr std::uint16_t kLegacyFuzzTypes[] = {98, 99, 100, 101, 106};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static oxtest::legacytest::PlatformClockScope platformClock;
  static oxtest::streamstest::StreamsWorld world;
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  {
    oxtest::legacytest::LegacyEnd end(
        world, (options & 2) != 0 ? oxhelper::CarrierType::UdpToPartner : oxhelper::CarrierType::Router,
        (options & 4) != 0 ? 34 : 41, kLegacyFuzzQueueCap);
    if ((options & 1) != 0) end.Encrypt(oxtest::legacytest::KeyBlock(), oxtest::legacytest::KeyBlock(0x40));
    end.sent->keep = true;

    std::size_t at = 1;
    for (std::size_t n = 0; n < kLegacyFuzzMaxOperations && at + 2 <= size; ++n) {
      const std::uint8_t kind = data[at];
      const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
      const std::uint8_t* bytes = data + at + 2;
      at += 2 + length;
      switch (kind % 5) {
        case 0:
        case 1: {
          const std::uint16_t type = kLegacyFuzzTypes[(kind >> 3) % 5];
          end.Receiver().ReceiveCCommand(oxhelper::CCommand(type, bytes, static_cast<std::uint32_t>(length)));
          break;
        }
        case 2: end.SendRaw(std::vector<std::uint8_t>(bytes, bytes + length)); break;
        case 3:
          end.CompleteSends();
          world.clock->Advance(boost::posix_time::milliseconds(300));
          break;
        default: end.Receiver().AcceptNextGap(); break;
      }
      world.Pump();
      // Only what the completions need is kept.
      if (end.sent->sends.size() > 64) {
        end.CompleteSends();
        end.sent->sends.clear();
      }
      const auto& buffer = end.Receiver().GetReorderBuffer();
      if (buffer.size() > kLegacyFuzzBufferBound) std::abort();
      if (!buffer.empty() && buffer.begin()->first <= end.Tracer().lastReceived) std::abort();
      if (end.Sender().GetQueue().TotalBytes() > kLegacyFuzzQueueCap + 65536) std::abort();
      // Past the session's budget the channel breaks and lets go of it all.
      if (end.session->byteBudget.Total() > end.session->byteBudget.Limit()) std::abort();
    }
    end.session->legacyDataCmdReceiver->Shutdown();
    end.session->legacyDataCmdSender->Shutdown();
    for (const auto& carrier : end.remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
    world.Pump();
    world.remotes.erase(std::remove(world.remotes.begin(), world.remotes.end(), end.remote), world.remotes.end());
  }
  world.Pump();
  world.sessions->manager->ClearSessionTable();
  // The stand-in GUI process keeps what reaches it; nothing of one input may
  // stay for the next (the leak check would see it grow).
  world.gui->ClearReceived();
  return 0;
}

}  // namespace oxfuzz::legacy_data_channel_fuzz
