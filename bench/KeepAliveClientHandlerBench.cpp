// The keep-alive channel handler reassembling a 1 MiB buddy command from the
// carrier commands of the largest size (33 pieces) and handing it to the GUI;
// the same for commands of 1 to 16 MiB made of 32 KiB parameters (a parse of
// everything joined so far for every piece would cost the square of the size);
// and answering the log-file request with a log file at the default
// "MaxLogFileSize" (1 MiB), compressed.
#include <benchmark/benchmark.h>

#include "core/commands/BCommand.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/settings/GlobalSettings.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/IMachineSettingsServices.h"
#include "network/keepalive/CProcessCommandHandlerKeepAliveClient.h"
#include "network/keepalive/IKeepAliveTerminalServer.h"
#include "support/ManualClock.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

namespace oxbench::keep_alive_client_handler_bench {

namespace {

class BenchGuiHub final : public oxnetwork::IInterProcessHub {
 public:
  void SendCommand(const std::shared_ptr<oxhelper::BCommand>&, std::uint32_t, std::int32_t) override { ++sent; }
  void UpdateOnlineState() override {}
  std::size_t sent = 0;
};

// The device's GUI session: the console session for every device ID.
class BenchConsoleTerminalServer final : public oxnetwork::IKeepAliveTerminalServer {
 public:
  std::int32_t GetSessionIDForTSUser(oxhelper::WendrakeID) override { return 1; }
};

// Reassembles the command from carrier commands of the largest size, once per
// iteration, and hands it to the GUI.
void RunBuddyReassembly(benchmark::State& state, const oxhelper::BCommand& command) {
  oxhelper::SetLogLevel(1000);
  oxnetwork::SetKeepAliveTerminalServer(std::make_shared<BenchConsoleTerminalServer>());
  auto hub = std::make_shared<BenchGuiHub>();
  auto services = std::make_shared<oxnetwork::KeepAliveHandlerServices>();
  services->hub = hub;
  oxnetwork::SetKeepAliveHandlerServices(services);
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  std::vector<oxhelper::CCommand> pieces;
  const std::uint32_t limit = oxnetwork::CProcessCommandHandlerKeepAliveClient::kMaxBuddyLength;
  for (std::uint32_t at = 0; at < bytes.first; at += limit) {
    pieces.emplace_back(46, bytes.second.get() + at, std::min(limit, bytes.first - at));
  }
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  oxnetwork::CProcessCommandHandlerKeepAliveClient handler(*session, {}, {}, {}, {}, {}, clock->Factory());
  for (auto _ : state) {
    for (const oxhelper::CCommand& piece : pieces) {
      handler.ProcessGatewayCommand(piece, oxhelper::CarrierType::Router, nullptr);
    }
  }
  if (hub->sent != static_cast<std::size_t>(state.iterations())) state.SkipWithError("not handled once per command");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.first);
  oxnetwork::SetKeepAliveHandlerServices(nullptr);
  oxnetwork::SetKeepAliveTerminalServer(nullptr);
}

void BM_KeepAliveClientBuddyReassembly1MiB(benchmark::State& state) {
  oxhelper::BCommand command(77);
  std::vector<std::uint8_t> payload(1 << 20, 0x5a);
  command.AddParam(1, payload.data(), payload.size());
  RunBuddyReassembly(state, command);
}
BENCHMARK(BM_KeepAliveClientBuddyReassembly1MiB)->Unit(benchmark::kMillisecond);

void BM_KeepAliveClientBuddyReassemblyManyParameters(benchmark::State& state) {
  const std::size_t mebibytes = static_cast<std::size_t>(state.range(0));
  oxhelper::BCommand command(77);
  std::vector<std::uint8_t> payload(32 << 10, 0x5a);
  for (std::size_t id = 1; id <= mebibytes * 32 && id < 250; ++id) {
    command.AddParam(static_cast<std::uint8_t>(id), payload.data(), payload.size());
  }
  // Above 249 parameters the last one takes the rest.
  if (mebibytes * 32 >= 250) {
    std::vector<std::uint8_t> rest((mebibytes * 32 - 249) * payload.size(), 0x5a);
    command.AddParam(250, rest.data(), rest.size());
  }
  RunBuddyReassembly(state, command);
}
BENCHMARK(BM_KeepAliveClientBuddyReassemblyManyParameters)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// The logger's file as a path only: the handler reads it back itself.
class BenchPathOnlyLogFile final : public oxhelper::LogFile {
 public:
  bool Open(const std::wstring&) override { return true; }
  bool Write(const std::wstring&) override { return true; }
  std::int64_t Tell() override { return -1; }
  void Close() override {}
};

void BM_KeepAliveClientLogFileAnswerAtMaxLogFileSize(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  // "MaxLogFileSize" is in megabytes.
  std::size_t megabytes = 0;
  for (const oxhelper::GlobalSettingDefinition& definition : oxhelper::GetGlobalSettingDefinitions()) {
    if (definition.name == oxhelper::GlobalSettingsKeys::MaxLogFileSize)
      megabytes = static_cast<std::size_t>(std::get<std::int32_t>(definition.defaultValue));
  }
  const std::size_t size = megabytes * 1048576u;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("keepalive-bench-" + std::to_string(::getpid()) + ".log");
  {
    std::string content;
    std::uint32_t value = 7;
    while (content.size() < size) {
      value = value * 1103515245u + 12345u;
      content += "2026-12-13 01:02:03.456 [1234] CKeepAliveClient state " + std::to_string(value % 9) + " session " +
                 std::to_string(value) + "\n";
    }
    content.resize(size);
    std::ofstream(path, std::ios::binary) << content;
  }
  oxhelper::CLogging::Instance().SetLogFile(std::make_unique<BenchPathOnlyLogFile>(), path.wstring());
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto session = std::make_shared<oxtest::keepalivetest::BatchRecordingSession>(io, 3, 9000);
  oxnetwork::CProcessCommandHandlerKeepAliveClient handler(*session, {}, {}, {}, {}, {}, clock->Factory());
  oxhelper::BCommand request(31);
  request.AddParamInt(7, oxnetwork::CProcessCommandHandlerKeepAliveClient::kLogFileRequest);
  const oxhelper::ByteArrayTuple bytes = request.Serialize();
  const oxhelper::CCommand carrier(46, bytes.second.get(), bytes.first);
  for (auto _ : state) handler.ProcessGatewayCommand(carrier, oxhelper::CarrierType::Router, nullptr);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  std::filesystem::remove(path);
}
BENCHMARK(BM_KeepAliveClientLogFileAnswerAtMaxLogFileSize)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::keep_alive_client_handler_bench
