// Connects per second through an accept server on port 5938 of a loopback
// address of the process's own block: each connect comes from one of 1 or
// 1,000 source addresses (127.A.x.y) and is either accepted (a connect limit
// no source reaches) or refused by the DoS table (a limit of 1). A connect
// counts once the server has handled it (the counter "IncomingConnects").
#include <benchmark/benchmark.h>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/connection/CAcceptServer.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/session/RemoteSessionFactory.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace oxbench::accept_server_bench {

namespace {

using boost::asio::ip::tcp;

void BM_AcceptServerConnects(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const int sources = static_cast<int>(state.range(0));
  const bool refused = state.range(1) != 0;
  auto statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  oxasiolib::SetAsioStatistics(statistics);
  auto settings = std::make_shared<oxnetwork::MachineSettings>();
  oxnetwork::SetGlobalMachineSettings(settings);
  settings->SetProperty(oxasiolib::AsioSettingsKeys::DoSPreventionConnectLimit,
                        std::int32_t{refused ? 1 : 1000000000}, true, oxhelper::ChangedByUser);
  settings->SetProperty(oxasiolib::AsioSettingsKeys::MaxConnectionsTcp, std::int32_t{0}, true,
                        oxhelper::ChangedByUser);
  std::mutex mutex;
  std::vector<std::shared_ptr<oxtest::transporttest::RecordingCarrier>> carriers;
  oxasiolib::RemoteSessionFactory::SetHook([&](const std::shared_ptr<oxasiolib::IConnection>&, int,
                                               const oxasiolib::ConnectCallbacks&, std::optional<int>) {
    // On the process-wide service, like the connections that hold them.
    auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(oxhelper::GetIOService(), 1);
    auto carrier = std::make_shared<oxtest::transporttest::RecordingCarrier>(session);
    session->SetRouterCarrier(carrier);
    std::lock_guard lock(mutex);
    carriers.push_back(carrier);
    return std::shared_ptr<oxasiolib::IRemoteSession>(session);
  });
  const oxtest::peers::LoopbackBlock block;
  std::shared_ptr<oxasiolib::CAcceptServer> server;
  try {
    server = oxasiolib::CAcceptServer::CreateAcceptServer(block.Address(1), 5938, {});
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  boost::asio::io_context clientIo;
  int next = 0;
  for (auto _ : state) {
    if (!server) break;
    const std::uint64_t before = statistics->GetCounterValue(oxasiolib::AsioCounter::IncomingConnects);
    const int n = next++ % sources;
    const boost::asio::ip::address_v4 source(
        boost::asio::ip::address_v4::bytes_type{127, block.A(), static_cast<std::uint8_t>(200 + n / 250),
                                                static_cast<std::uint8_t>(1 + n % 250)});
    tcp::socket client(clientIo);
    boost::system::error_code error;
    client.open(tcp::v4(), error);
    if (!error) client.bind(tcp::endpoint(source, 0), error);
    if (!error) client.connect(tcp::endpoint(block.Address(1), 5938), error);
    if (error) {
      state.SkipWithError(error.message().c_str());
      break;
    }
    while (statistics->GetCounterValue(oxasiolib::AsioCounter::IncomingConnects) == before) std::this_thread::yield();
    // Reset, not closed: no TIME_WAIT holds the source's ports.
    client.set_option(boost::asio::socket_base::linger(true, 0), error);
    client.close(error);
    {
      // The server's connections go once both ends are closed; what the
      // sessions keep is let go as it comes.
      std::lock_guard lock(mutex);
      if (carriers.size() > 1024) carriers.clear();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (server) oxasiolib::CAcceptServer::StopAcceptServer(server);
  oxasiolib::RemoteSessionFactory::SetHook({});
  oxnetwork::SetGlobalMachineSettings(nullptr);
  oxasiolib::SetAsioStatistics(nullptr);
}
// {sources, refused}
BENCHMARK(BM_AcceptServerConnects)->Args({1, 0})->Args({1000, 0})->Args({1, 1})->Args({1000, 1})->UseRealTime();

}  // namespace

}  // namespace oxbench::accept_server_bench
