// Sequences of carrier commands into the device's keep-alive channel handler:
// route requests (plain and encrypted), new master logins, buddy commands in
// all three forms with their reassembly, routed commands and router commands
// (the device's own ID is 0x01020304, so that router commands can reach it),
// and routed parameter commands as the router-command handler hands them on,
// secure-network ones (class 15) among them. Nothing reads past a body, the
// kept part of a split buddy command never passes the largest command, route
// requests only ever start sessions for the device itself, every routed
// secure-network command reaches the secure network once with its sender and
// target, and no acknowledgement completes twice.
//
// Input: records of [type selector (1 byte)][length (2 bytes, little-endian)]
// [body], until the input ends. Selector % 9: the carrier command types below,
// then 7 a routed command of class 15 from the body's wire form, 8 a routed
// command of the body's own class.
#include "core/commands/BCommandParser.h"
#include "core/commands/CCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/OwnWendrakeID.h"
#include "fuzz/FuzzSupport.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/keepalive/IKeepAliveSecureNetwork.h"
#include "platform/AppHome.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace oxfuzz::keep_alive_client_handler_fuzz {

namespace {

constexpr std::array<std::uint16_t, 7> kKeepAliveClientHandlerFuzzTypes = {44, 45, 46, 49, 50, 52, 60};
constexpr std::uint32_t kKeepAliveClientHandlerFuzzOwnId = 0x01020304;
constexpr std::int32_t kKeepAliveClientHandlerFuzzSender = 5005;

class FuzzSecureNetwork final : public oxnetwork::IKeepAliveSecureNetwork {
 public:
  void ReceiveCommand(const oxhelper::BCommand& command, oxhelper::WendrakeID senderId, oxhelper::WendrakeID clientId,
                      const std::shared_ptr<oxhelper::CRCmdAck>& ack) override {
    ++received;
    if (command.GetCommandClass() != 15 || senderId != kKeepAliveClientHandlerFuzzSender ||
        clientId != kKeepAliveClientHandlerFuzzOwnId) {
      std::abort();
    }
    if (ack) ack->SetResult(oxhelper::ByteArrayTuple(), 1);
  }
  std::size_t received = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size > 1 << 20) return 0;
  static const bool prepared = [] {
    oxnetwork::CSendCommandToMaster::SetBuddySessionKey(oxhelper::SessionKey{});
    // The device's own ID, in settings of a home of their own.
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    oxplatform::AppHome::SetRoot(base / ("ox-fuzz-keep-alive-client-handler-" + std::to_string(::getpid())));
    auto settings = std::make_shared<oxnetwork::MachineSettings>();
    settings->SetProperty(oxhelper::GlobalSettingsKeys::ClientID,
                          static_cast<std::int32_t>(kKeepAliveClientHandlerFuzzOwnId), false, oxhelper::ChangedByLogic);
    oxnetwork::SetGlobalMachineSettings(settings);
    return true;
  }();
  (void)prepared;
  auto services = std::make_shared<oxnetwork::KeepAliveHandlerServices>();
  bool foreignSession = false;
  services->createPassiveSession = [&foreignSession](const oxhelper::tRequestConnect& route, std::uint32_t local,
                                                     std::uint32_t, const oxhelper::IBuddy::tSmartAccess&,
                                                     const oxhelper::ByteArrayTuple&, const oxhelper::ByteArrayTuple&,
                                                     std::uint32_t, std::int32_t, std::uint32_t,
                                                     const std::string&) {
    if (local != oxhelper::GetOwnWendrakeID() || route.GetRouterName().size() > 34) foreignSession = true;
  };
  oxnetwork::SetKeepAliveHandlerServices(services);
  auto secure = std::make_shared<FuzzSecureNetwork>();
  oxnetwork::SetKeepAliveSecureNetwork(secure);
  std::size_t secureSent = 0;
  std::size_t routed = 0;
  auto completions = std::make_shared<std::size_t>(0);
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  {
    oxnetwork::CProcessCommandHandlerKeepAliveClient handler(*session, {}, {}, {}, {}, {}, clock->Factory());
    std::size_t at = 0;
    while (at + 3 <= size) {
      const std::size_t pick = data[at] % (kKeepAliveClientHandlerFuzzTypes.size() + 2);
      std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
      at += 3;
      if (length > size - at) length = size - at;
      if (pick < kKeepAliveClientHandlerFuzzTypes.size()) {
        handler.ProcessGatewayCommand(
            oxhelper::CCommand(kKeepAliveClientHandlerFuzzTypes[pick], data + at, static_cast<std::uint32_t>(length)),
            oxhelper::CarrierType::Router, nullptr);
      } else {
        oxasiolib::RoutedBCommand routedCommand;
        if (routedCommand.command.TryDeserialize(data + at, length) != 0) {
          if (pick == kKeepAliveClientHandlerFuzzTypes.size()) routedCommand.command.SetCommandClass(15);
          routedCommand.senderId = kKeepAliveClientHandlerFuzzSender;
          routedCommand.targetId = static_cast<std::int32_t>(kKeepAliveClientHandlerFuzzOwnId);
          routedCommand.ack = oxhelper::CRCmdAck::Create(
              [completions](const oxhelper::CRCmdAck::TContent&) { ++*completions; });
          secureSent += routedCommand.command.GetCommandClass() == 15;
          ++routed;
          handler.ProcessRouterCmdBCmd(routedCommand);
        }
      }
      at += length;
      if (secure->received != secureSent || *completions > routed) std::abort();
      if (handler.GetPendingBuddyLength() > oxhelper::BCommandParser::kMaxCommandSize) std::abort();
    }
    io.restart();
    io.poll();
  }
  io.restart();
  io.poll();
  oxnetwork::SetKeepAliveHandlerServices(nullptr);
  oxnetwork::SetKeepAliveSecureNetwork(nullptr);
  if (foreignSession || *completions > routed) std::abort();
  return 0;
}

}  // namespace oxfuzz::keep_alive_client_handler_fuzz
