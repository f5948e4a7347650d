// Feeds the scripted partner's legacy channel whatever a device might send,
// interleaved with the partner's own sends. The input is a sequence of
// records: one byte that chooses the step (98, 99, 100, 101 or 106 from the
// device, or the partner sending a command, acknowledging, asking again), one
// byte of length, then that many payload bytes (the first two of a data
// packet's payload are read as a number offset from the partner's last
// received one, so that gaps, repeats and packets far ahead all come up).
// The target traps when the reorder buffer holds more than a packet 1024
// numbers ahead could file, when a step makes more frames than the packets
// the partner keeps could explain, or when the counters go backwards.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "tests/peers/partner/LegacyChannel.h"

namespace oxfuzz::legacy_partner_channel_fuzz {

namespace {

using oxtest::peers::LegacyChannel;

const bool g_legacyPartnerQuiet = QuietLogging();

constexpr std::uint8_t kDeviceTypes[] = {LegacyChannel::kPlainData, LegacyChannel::kEncryptedData,
                                         LegacyChannel::kResend, LegacyChannel::kAck, LegacyChannel::kData};

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t word) {
  for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

}  // namespace

}  // namespace oxfuzz::legacy_partner_channel_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::legacy_partner_channel_fuzz;
  LegacyChannel::Keys keys;
  for (std::size_t i = 0; i < keys.sending.size(); ++i) {
    keys.sending[i] = static_cast<std::uint8_t>(i);
    keys.receiving[i] = static_cast<std::uint8_t>(i + 0x40);
  }
  LegacyChannel::Options options;
  options.version = size > 0 && (data[0] & 1) ? 34 : 41;
  options.maxData = 64;
  std::size_t frames = 0;
  LegacyChannel channel(options, keys, [&frames](std::uint8_t, const std::vector<std::uint8_t>&) { ++frames; });
  std::size_t at = 1;
  std::int32_t sent = 0;
  while (at + 2 <= size) {
    const std::uint8_t step = data[at];
    const std::size_t length = data[at + 1];
    at += 2;
    std::vector<std::uint8_t> payload(data + at, data + at + std::min(length, size - at));
    at += payload.size();
    const std::size_t framesBefore = frames;
    const std::size_t keptBefore = channel.Unacknowledged();
    const LegacyChannel::Counters before = channel.Count();
    const std::uint8_t which = step % 8;
    if (which < 5) {
      const std::uint8_t type = kDeviceTypes[which];
      const bool isData = type == LegacyChannel::kPlainData || type == LegacyChannel::kEncryptedData ||
                          type == LegacyChannel::kData;
      if (isData && payload.size() >= 2 && (step & 0x80)) {
        const std::int32_t offset = static_cast<std::int16_t>(payload[0] | payload[1] << 8);
        PutWord(payload, 0, static_cast<std::uint32_t>(static_cast<std::int64_t>(channel.LastReceived()) + offset));
      }
      channel.FromDevice(type, payload);
      // A 100 resends at most what is kept, plus one frame of its own doing.
      if (frames - framesBefore > keptBefore + 1) std::abort();
    } else if (which == 5) {
      oxhelper::BCommand command(static_cast<std::uint8_t>(step), 4, std::shared_ptr<const oxhelper::BCommand>());
      command.AddParam(2, payload.data(), payload.size());
      command.AddParamInt(9, ++sent);
      channel.Send(command, (step & 0x40) ? 64 : LegacyChannel::kDefaultClass);
    } else if (which == 6) {
      channel.Acknowledge();
    } else {
      channel.AskAgain();
    }
    if (channel.Buffered() > LegacyChannel::kMostMissing + 1) std::abort();
    const LegacyChannel::Counters after = channel.Count();
    if (after.packetsIn < before.packetsIn || after.resendsAsked < before.resendsAsked) std::abort();
    if (channel.LastReceived() < after.packetsIn) std::abort();
  }
  return 0;
}
