// The legacy data channel end to end: the device's sender numbers and
// enciphers commands of several classes, the partner's receiver puts them back
// in order, and between them packets are lost, repeated and delivered out of
// order as the input says; the partner's acknowledgements and resend requests
// go back the same way, and the resend timer ticks.
//
// It fails when a command reaches the partner twice, out of order within its
// class, or changed; when the reorder buffer holds an entry at or below the
// last packet received in order; when the session holds more than its byte
// budget; or, over UDP to the partner, when a lossless stretch at the end does
// not bring every command sent.
//
// Input: one byte of options (bit 0: over UDP to the partner, else through a
// router), then operations of one byte of kind and one byte of argument.
// Kinds (modulo 5): 0 the device sends a command (class and size from the
// argument); 1 what the device sent goes to the partner, the sends whose
// index modulo 8 is a set bit of the argument lost, in reverse order when bit
// 3 of the kind is set; 2 the same from the partner back to the device; 3 a
// packet already sent is delivered again (the argument picks it); 4 300 ms pass.
#include "fuzz/FuzzSupport.h"

#include "tests/network/streams/LegacyChannelWorld.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace oxfuzz::legacy_channel_order_fuzz {

namespace {

constexpr std::size_t kOrderFuzzMaxOperations = 256;
constexpr std::uint8_t kOrderNumberParam = 9;
constexpr std::uint8_t kOrderBodyParam = 10;
// 19 ahead, placeholders included.
constexpr std::size_t kOrderFuzzBufferBound = 20;
constexpr std::uint32_t kOrderClasses[] = {0, 64, 136, 200, 8 | 64};

// What the end sent and not yet handed on, as `DeliverTo` would hand it, with
// losses and in the order asked for; the completions run as on a carrier.
void Deliver(oxtest::legacytest::LegacyEnd& from, oxtest::legacytest::LegacyEnd& to, std::size_t& delivered,
             std::uint8_t lostBits, bool reverse, oxtest::streamstest::StreamsWorld& world) {
  std::vector<std::size_t> order;
  for (std::size_t i = delivered; i < from.sent->sends.size(); ++i) order.push_back(i);
  delivered = from.sent->sends.size();
  if (reverse) std::reverse(order.begin(), order.end());
  for (const std::size_t index : order) {
    const oxhelper::CCommand command = from.sent->sends[index].command;
    auto handler = std::move(from.sent->sends[index].handler);
    from.sent->sends[index].handler = nullptr;
    if ((lostBits & (1u << (index % 8))) == 0) to.Receiver().ReceiveCCommand(command);
    if (handler) handler(boost::system::error_code());
    world.Pump();
  }
}

struct Sent {
  std::uint32_t priorityClass;
  std::vector<std::uint8_t> body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static oxtest::legacytest::PlatformClockScope platformClock;
  static oxtest::streamstest::StreamsWorld world;
  if (size < 1) return 0;
  const bool udp = (data[0] & 1) != 0;
  const oxhelper::CarrierType role = udp ? oxhelper::CarrierType::UdpToPartner : oxhelper::CarrierType::Router;
  std::map<std::int32_t, Sent> sentCommands;
  {
    oxtest::legacytest::LegacyEnd device(world, role);
    oxtest::legacytest::LegacyEnd partner(world, role);
    device.Encrypt(oxtest::legacytest::KeyBlock(), oxtest::legacytest::KeyBlock(0x40));
    partner.Encrypt(oxtest::legacytest::KeyBlock(0x40), oxtest::legacytest::KeyBlock());
    // The channel's header, as the device's banner starts it.
    device.SendRaw(std::vector<std::uint8_t>(12, 0x4F));
    std::size_t toPartner = 0;
    std::size_t toDevice = 0;
    std::int32_t next = 1;
    std::map<std::uint32_t, std::int32_t> lastOfClass;
    std::size_t seen = 0;

    const auto check = [&] {
      for (; seen < partner.received.size(); ++seen) {
        const oxhelper::BCommand& command = partner.received[seen];
        if (command.GetCommandType() == 53) continue;
        const std::int32_t number = command.GetParamInt(kOrderNumberParam).second;
        const auto found = sentCommands.find(number);
        if (found == sentCommands.end()) std::abort();
        const oxhelper::ByteArrayTuple body = command.GetParam(kOrderBodyParam);
        if (body.first != found->second.body.size() ||
            (body.first != 0 && !std::equal(found->second.body.begin(), found->second.body.end(), body.second.get()))) {
          std::abort();
        }
        // Once, and in order within its class.
        std::int32_t& last = lastOfClass[found->second.priorityClass];
        if (number <= last) std::abort();
        last = number;
      }
      const auto& buffer = partner.Receiver().GetReorderBuffer();
      if (buffer.size() > kOrderFuzzBufferBound) std::abort();
      if (!buffer.empty() && buffer.begin()->first <= partner.Tracer().lastReceived) std::abort();
      for (const auto* end : {&device, &partner}) {
        if (end->session->byteBudget.Total() > end->session->byteBudget.Limit()) std::abort();
      }
    };

    std::size_t at = 1;
    for (std::size_t n = 0; n < kOrderFuzzMaxOperations && at + 2 <= size; ++n, at += 2) {
      const std::uint8_t kind = data[at];
      const std::uint8_t argument = data[at + 1];
      switch (kind % 5) {
        case 0: {
          const std::uint32_t priorityClass = kOrderClasses[argument % 5];
          oxhelper::BCommand command(7);
          command.AddParamInt(kOrderNumberParam, next);
          std::vector<std::uint8_t> body(static_cast<std::size_t>(argument) * 37, static_cast<std::uint8_t>(next));
          command.AddParam(kOrderBodyParam, body.data(), body.size());
          if (priorityClass != 0) {
            command.AddParamInt(oxnetwork::LegacyDataCmdSender::kClassParam, static_cast<std::int32_t>(priorityClass));
          }
          sentCommands[next] = {priorityClass == 0 ? 136 : priorityClass, body};
          ++next;
          device.Send(command);
          break;
        }
        case 1: Deliver(device, partner, toPartner, argument, (kind & 8) != 0, world); break;
        case 2: Deliver(partner, device, toDevice, argument, (kind & 8) != 0, world); break;
        case 3:
          if (toPartner > 0) {
            partner.Receiver().ReceiveCCommand(oxhelper::CCommand(device.sent->sends[argument % toPartner].command));
            world.Pump();
          }
          break;
        default:
          world.clock->Advance(boost::posix_time::milliseconds(300));
          world.Pump();
          break;
      }
      check();
    }

    // Over UDP to the partner the timers ask for what is missing: a lossless
    // stretch brings everything.
    for (int round = 0; round < 400 && udp; ++round) {
      Deliver(partner, device, toDevice, 0, false, world);
      Deliver(device, partner, toPartner, 0, false, world);
      world.clock->Advance(boost::posix_time::milliseconds(300));
      world.Pump();
      check();
      if (partner.Tracer().lastReceived == device.Tracer().lastSent && toPartner == device.sent->sends.size()) break;
    }
    check();
    if (udp && partner.Control().ends.empty() && device.Control().ends.empty()) {
      std::size_t commands = 0;
      for (const oxhelper::BCommand& command : partner.received) commands += command.GetCommandType() != 53 ? 1 : 0;
      if (commands != sentCommands.size()) std::abort();
    }

    for (auto* end : {&device, &partner}) {
      end->session->legacyDataCmdReceiver->Shutdown();
      end->session->legacyDataCmdSender->Shutdown();
      for (const auto& carrier : end->remote->GetCarrierContainer().GetAllCarriers()) carrier->EndCarrier(true, nullptr);
      world.Pump();
      world.remotes.erase(std::remove(world.remotes.begin(), world.remotes.end(), end->remote), world.remotes.end());
    }
  }
  world.Pump();
  world.sessions->manager->ClearSessionTable();
  world.gui->ClearReceived();
  return 0;
}

}  // namespace oxfuzz::legacy_channel_order_fuzz
