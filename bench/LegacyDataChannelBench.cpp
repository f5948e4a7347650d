// The legacy data channel, both ends back to back in memory: the device's
// sender writes a command of the given size in a class, deflates (class 136)
// and enciphers it, the partner's receiver puts the packets in order,
// deciphers, inflates and parses them. One packet in ten is held back and
// handed over after the next (a gap of one, well within the 18 the receiver
// bridges). bytes/s is the commands' payload.
// BM_LegacyBaseline does only the work that cannot be avoided on the same
// bytes: zlib level 6 deflate and inflate, AES-256-OFB both ways.
// BM_LegacyResendTick is one tick of the resend timer over UDP to the partner
// with 1024 placeholders in the reorder buffer (1024 resend requests).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/runtime/Logging.h"
#include "tests/network/streams/LegacyChannelWorld.h"

namespace oxbench::legacy_data_channel_bench {

namespace {

using oxtest::legacytest::KeyBlock;
using oxtest::legacytest::LegacyEnd;

// Text-like bytes: deflate finds something, but not everything.
std::vector<std::uint8_t> Filler(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>('a' + (x >> 16) % 16);
  }
  return bytes;
}

void Hand(LegacyEnd& from, LegacyEnd& to, std::size_t& next, std::vector<oxhelper::CCommand>& held) {
  // Only CMD_DATA4 is held back; everything else goes as it comes.
  while (next < from.sent->sends.size()) {
    auto& send = from.sent->sends[next];
    const oxhelper::CCommand command = send.command;
    auto handler = std::move(send.handler);
    send.handler = nullptr;
    const bool hold = command.GetCommandType() == 106 && command.GetData()[0] % 10 == 0 && held.empty();
    if (hold) {
      held.push_back(command);
    } else {
      to.Receiver().ReceiveCCommand(command);
      for (const auto& late : held) to.Receiver().ReceiveCCommand(late);
      held.clear();
    }
    ++next;
    if (handler) handler(boost::system::error_code());
  }
}

void BM_LegacyChannel(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  oxtest::legacytest::PlatformClockScope clock;
  oxtest::streamstest::StreamsWorld world;
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto priorityClass = static_cast<std::int32_t>(state.range(1));
  {
    LegacyEnd device(world);
    LegacyEnd partner(world);
    device.Encrypt(KeyBlock(), KeyBlock(0x40));
    partner.Encrypt(KeyBlock(0x40), KeyBlock());
    device.sent->keep = true;
    oxhelper::BCommand command(7);
    const std::vector<std::uint8_t> filler = Filler(size);
    command.AddParam(2, filler.data(), filler.size());
    command.AddParamInt(oxnetwork::LegacyDataCmdSender::kClassParam, priorityClass);
    const auto shared = std::make_shared<oxhelper::BCommand>(command);
    device.SendRaw(std::vector<std::uint8_t>(12, 0));
    std::size_t next = 0;
    std::vector<oxhelper::CCommand> held;
    for (auto _ : state) {
      device.Sender().SendDataCommand(shared);
      world.Pump();
      Hand(device, partner, next, held);
      world.Pump();
      if (device.sent->sends.size() > 4096) {
        device.sent->sends.clear();
        next = 0;
      }
      partner.received.clear();
      device.Sender().AckReceived(partner.Tracer().lastReceived);
    }
    if (partner.Receiver().GetAccumulator().IsBroken()) state.SkipWithError("channel broken");
    for (const auto& carrier : device.remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
    for (const auto& carrier : partner.remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
    world.Pump();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LegacyChannel)->Args({1400, 136})->Args({1400, 128})->Args({32768, 136})->Args({32768, 128});

void BM_LegacyBaseline(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> filler = Filler(size);
  auto device = std::make_shared<oxhelper::CAESEncryption>();
  auto partner = std::make_shared<oxhelper::CAESEncryption>();
  device->ReadEncryptionSessionKey(KeyBlock().data(), 48);
  partner->ReadDecryptionSessionKey(KeyBlock().data(), 48);
  z_stream deflater{};
  z_stream inflater{};
  deflateInit(&deflater, 6);
  inflateInit(&inflater);
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(size)) + 64);
  std::vector<std::uint8_t> unpacked(size + 64);
  for (auto _ : state) {
    deflater.next_in = const_cast<Bytef*>(filler.data());
    deflater.avail_in = static_cast<uInt>(size);
    deflater.next_out = packed.data();
    deflater.avail_out = static_cast<uInt>(packed.size());
    deflate(&deflater, Z_SYNC_FLUSH);
    const auto length = static_cast<std::uint32_t>(packed.size() - deflater.avail_out);
    device->Encrypt(packed.data(), length, 0);
    partner->Decrypt(packed.data(), length, 0);
    inflater.next_in = packed.data();
    inflater.avail_in = length;
    inflater.next_out = unpacked.data();
    inflater.avail_out = static_cast<uInt>(unpacked.size());
    inflate(&inflater, Z_SYNC_FLUSH);
    benchmark::DoNotOptimize(unpacked.data());
  }
  deflateEnd(&deflater);
  inflateEnd(&inflater);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LegacyBaseline)->Arg(1400)->Arg(32768);

void BM_LegacyResendTick(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  oxtest::legacytest::PlatformClockScope clock;
  oxtest::streamstest::StreamsWorld world;
  {
    LegacyEnd end(world, oxhelper::CarrierType::UdpToPartner);
    end.Encrypt(KeyBlock(), KeyBlock(0x40));
    end.sent->keep = false;
    end.Receiver().AcceptNextGap();
    world.Pump();
    std::vector<std::uint8_t> packet = oxtest::legacytest::Words({1025, 0});
    packet.insert(packet.end(), {1, 136, 0, 0, 'x'});
    end.Receive(106, packet);
    if (end.Receiver().GetReorderBuffer().size() != 1025) state.SkipWithError("placeholders not filed");
    for (auto _ : state) {
      world.clock->Advance(boost::posix_time::milliseconds(300));
      world.Pump();
    }
    for (const auto& carrier : end.remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
    world.Pump();
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_LegacyResendTick);

}  // namespace

}  // namespace oxbench::legacy_data_channel_bench
