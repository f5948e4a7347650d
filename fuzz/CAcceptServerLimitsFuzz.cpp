// Two accept servers of different port classes (5938 and 5937) on a loopback
// address of this process's own, each with an open-connection cap and the
// connect limit the input chooses, taking connects from a few peer
// addresses, closing admitted connections and letting the re-open pause
// pass, all in the order the input chooses. A model kept here decides each
// connect as the servers must: the accept is counted for its address on its
// server, and the connection is admitted exactly when its address's count,
// this connect included, is below the connect limit and its class, the one
// just accepted included, stays below its cap; a connect past the cap closes
// that server's listening socket until the pause has passed, and the other
// class is not touched. After every step each class's open connections (the
// admitted ones and the one a listening server holds ready) are what the
// model says: no class past its cap, no address past its connect limit.
//
// Input: FuzzedDataProvider's choices: the two caps and the connect limit,
// then steps.
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/runtime/BasicIOService.h"
#include "core/settings/AsioSettings.h"
#include "core/runtime/PropertyFlags.h"
#include "core/settings/MachineSettings.h"
#include "fuzz/FuzzFindings.h"
#include "fuzz/FuzzSupport.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/support/ManualClock.h"
#include "tests/transport/RecordingCarrier.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/connection/CAcceptServer.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSession.h"
#include "transport/session/RemoteSessionFactory.h"

namespace oxfuzz::c_accept_server_limits_fuzz {
namespace {

using boost::asio::ip::tcp;
using oxasiolib::CAcceptServer;
using oxasiolib::IConnection;
namespace K = oxasiolib::AsioSettingsKeys;

constexpr int kMaxSteps = 32;
constexpr std::uint16_t kPorts[] = {5938, 5937};
constexpr int kSources = 4;

void Require(bool condition, const char* what) { oxfuzz::Require(condition, "CAcceptServerLimitsFuzz", what); }

// Waits for an event of the servers' threads; a wait this long is a finding
// (the event never came), not a measure.
void Await(const std::function<bool()>& event, const char* what) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!event()) {
    Require(std::chrono::steady_clock::now() < guard, what);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The process's counters and the connections the servers made, which every
// input shares. Each connection alone holds its carrier (which records the
// connection once it is closed): a closed connection then goes with it.
struct Process {
  Process() {
    statistics = std::make_shared<oxasiolib::CAsioStatistics>();
    oxasiolib::SetAsioStatistics(statistics);
    oxasiolib::RemoteSessionFactory::SetHook([this](const std::shared_ptr<IConnection>& connection, int,
                                                    const oxasiolib::ConnectCallbacks&, std::optional<int>) {
      auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(oxhelper::GetIOService(), 1);
      auto carrier = std::make_shared<oxtest::transporttest::RecordingCarrier>(session);
      session->SetRouterCarrier(carrier);
      std::lock_guard lock(mutex);
      made.push_back(connection);
      return std::shared_ptr<oxasiolib::IRemoteSession>(session);
    });
  }

  // The connection the server admitted for the client's port; none yet.
  std::shared_ptr<IConnection> Admitted(std::uint16_t clientPort) {
    std::lock_guard lock(mutex);
    for (const auto& weak : made) {
      if (auto connection = weak.lock(); connection && connection->GetRemotePort() == clientPort) return connection;
    }
    return nullptr;
  }

  void Forget() {
    std::lock_guard lock(mutex);
    std::erase_if(made, [](const auto& weak) { return weak.expired(); });
  }

  std::shared_ptr<oxasiolib::CAsioStatistics> statistics;
  std::mutex mutex;
  std::vector<std::weak_ptr<IConnection>> made;
};

Process& TheProcess() {
  static Process* process = new Process();
  return *process;
}

std::int64_t OpenOfClass(std::uint16_t port) {
  const int portClass = port == 5938 ? IConnection::PortClass_5938 : IConnection::PortClass_5937;
  return TheProcess().statistics->GetGaugeValue(*IConnection::GetPortClassGauge(portClass));
}

struct Admitted {
  std::unique_ptr<tcp::socket> client;
  std::shared_ptr<IConnection> connection;
};

struct Server {
  std::shared_ptr<CAcceptServer> server;
  int cap = 0;  // 0: none
  bool listening = true;
  std::array<std::uint32_t, kSources> connects{};
  std::vector<Admitted> admitted;
};

class Run {
 public:
  explicit Run(FuzzedDataProvider& in) : m_in(in) {
    m_limit = m_in.ConsumeIntegralInRange<int>(1, 6);
    m_servers[0].cap = m_in.ConsumeIntegralInRange<int>(0, 4);
    m_servers[1].cap = m_in.ConsumeIntegralInRange<int>(0, 4);
    m_settings = std::make_shared<oxnetwork::MachineSettings>();
    Set(K::MaxConnectionsTcp, m_servers[0].cap);
    Set(K::MaxConnectionsRouterMaster, m_servers[1].cap);
    Set(K::DoSPreventionConnectLimit, m_limit);
    // Longer than any input's pauses together: no window ends within a run.
    Set(K::DoSPreventionTimeInterval, 3600);
    oxnetwork::SetGlobalMachineSettings(m_settings);
    for (std::size_t s = 0; s < 2; ++s) {
      m_servers[s].server = CAcceptServer::CreateAcceptServer(m_block.Address(1), kPorts[s], {}, m_clock->Factory());
    }
    Settle();
  }

  ~Run() {
    for (Server& server : m_servers) {
      CAcceptServer::StopAcceptServer(server.server);
      for (Admitted& admitted : server.admitted) admitted.connection->Close(false);
      server.admitted.clear();
      server.server.reset();
    }
    TheProcess().Forget();
    Await([] { return OpenOfClass(5938) == 0 && OpenOfClass(5937) == 0; }, "connections outlive their servers");
    oxnetwork::SetGlobalMachineSettings(nullptr);
  }

  void Step() {
    const std::size_t s = m_in.ConsumeIntegralInRange<std::size_t>(0, 1);
    switch (m_in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
        Close(m_servers[s]);
        break;
      case 1:
        Pause();
        break;
      default:
        Connect(s, m_in.ConsumeIntegralInRange<int>(0, kSources - 1));
        break;
    }
    Settle();
  }

 private:
  void Set(const wchar_t* key, int value) {
    m_settings->SetProperty(key, std::int32_t{value}, true, oxhelper::ChangedByUser);
  }

  // Each class holds its admitted connections and, while its server listens,
  // the one it keeps ready for the next accept; a refused one goes.
  void Settle() {
    for (std::size_t s = 0; s < 2; ++s) {
      const Server& server = m_servers[s];
      const std::int64_t expected = static_cast<std::int64_t>(server.admitted.size()) + (server.listening ? 1 : 0);
      Await([&] { return OpenOfClass(kPorts[s]) == expected; }, "a class holds other connections than admitted");
    }
  }

  void Connect(std::size_t s, int source) {
    Server& server = m_servers[s];
    auto client = std::make_unique<tcp::socket>(m_io);
    client->open(tcp::v4());
    client->bind(tcp::endpoint(m_block.Address(static_cast<std::uint8_t>(2 + source)), 0));
    boost::system::error_code error;
    const std::uint64_t before = TheProcess().statistics->GetCounterValue(oxasiolib::AsioCounter::IncomingConnects);
    client->connect(tcp::endpoint(m_block.Address(1), kPorts[s]), error);
    if (!server.listening) {
      Require(error == boost::asio::error::connection_refused, "a server past its cap still listens");
      return;
    }
    Require(!error, "a listening server refuses the connect");
    Await([&] {
      return TheProcess().statistics->GetCounterValue(oxasiolib::AsioCounter::IncomingConnects) == before + 1;
    }, "an accepted connect is not counted");
    const std::uint16_t port = client->local_endpoint().port();
    client->non_blocking(true);
    std::shared_ptr<IConnection> connection;
    bool refused = false;
    Await([&] {
      connection = TheProcess().Admitted(port);
      if (connection) return true;
      std::uint8_t byte = 0;
      boost::system::error_code readError;
      client->read_some(boost::asio::buffer(&byte, 1), readError);
      refused = readError == boost::asio::error::eof || readError == boost::asio::error::connection_reset;
      return refused;
    }, "a connect is neither admitted nor refused");

    const std::uint32_t count = ++server.connects[source];
    const bool belowLimit = count < static_cast<std::uint32_t>(m_limit);
    const bool belowCap = server.cap == 0 || static_cast<int>(server.admitted.size()) + 1 < server.cap;
    if (belowLimit && belowCap) {
      Require(connection != nullptr, "a connect within its address's limit and its class's cap is refused");
      server.admitted.push_back({std::move(client), connection});
      return;
    }
    Require(connection == nullptr, belowLimit ? "a class gets past its cap" : "an address gets past its connect limit");
    if (belowLimit) {
      // Past the cap: the listening socket closes and the pause is armed (each
      // server's cleanup waits besides).
      server.listening = false;
      Await([&] { return !server.server->IsListening() && m_clock->PendingWaits() == 2 + Closed(); },
            "a server past its cap does not close for its pause");
    }
  }

  std::size_t Closed() const {
    std::size_t closed = 0;
    for (const Server& server : m_servers) closed += server.listening ? 0 : 1;
    return closed;
  }

  // The server ends one admitted connection, the client goes too.
  void Close(Server& server) {
    if (server.admitted.empty()) return;
    const std::size_t which = m_in.ConsumeIntegralInRange<std::size_t>(0, server.admitted.size() - 1);
    server.admitted[which].connection->Close(false);
    server.admitted.erase(server.admitted.begin() + static_cast<std::ptrdiff_t>(which));
    TheProcess().Forget();
  }

  // The re-open pause passes: the servers that closed listen again.
  void Pause() {
    m_clock->Advance(boost::posix_time::seconds(1));
    for (Server& server : m_servers) {
      if (server.listening) continue;
      Await([&] { return server.server->IsListening(); }, "a server does not listen again after its pause");
      server.listening = true;
    }
  }

  FuzzedDataProvider& m_in;
  oxtest::peers::LoopbackBlock m_block;
  std::shared_ptr<oxtest::ManualClock> m_clock = oxtest::ManualClock::Create();
  std::shared_ptr<oxnetwork::MachineSettings> m_settings;
  boost::asio::io_context m_io;
  int m_limit = 1;
  std::array<Server, 2> m_servers;
};

}  // namespace
}  // namespace oxfuzz::c_accept_server_limits_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(1000, [&] {
    oxfuzz::c_accept_server_limits_fuzz::TheProcess();
    FuzzedDataProvider in(data, size);
    oxfuzz::c_accept_server_limits_fuzz::Run run(in);
    for (int step = 0; step < oxfuzz::c_accept_server_limits_fuzz::kMaxSteps && in.remaining_bytes() > 0; ++step) {
      run.Step();
    }
  });
}
