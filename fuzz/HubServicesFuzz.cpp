// Feeds the network-side hub's services the control commands they parse,
// from a registered GUI process. The input is records: a selector byte, a
// uint16 length (little-endian) and that many bytes (a record cut short by the
// end takes what is left). The bytes are parsed as one command wire form; the
// selector picks the control type the command is given (3, 11, 14, 15, 17, 23,
// 30, 35, 36, 44, 46, 47, 53, 58, 64, 72, 106, 113: every type the services
// handle) or the session command 27, and the
// hub handles it as received from the GUI's connection. The doubles answer at
// once: the master with the partner's public key for an even partner ID and
// with none for an odd one, the secure network with success or an error.
// Properties: every keep-alive reconnect (30) reaches the keep-alive client
// once, and every ping request (36) the master once.

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/MachineSettings.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ExpiringTextStore.h"
#include "platform/AppHome.h"
#include "tests/support/OwnPublicKey.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxfuzz::hub_services_fuzz {

namespace {

namespace fs = std::filesystem;

// Each input builds its own io_context, settings object, hub and doubles, so only the logging
// setup, the application home and the master's key outlive a call. A scripted client completes its
// handshake first, and the hub's end of that connection is then named as the sender of each
// command. Parsed records go straight into the hub's handlers instead of travelling over the
// connection. The loop counts the reconnects and pings it asks for, the keep-alive and master
// doubles count those that arrive, and any difference at the end aborts the process.
constexpr std::size_t kMaxRecords = 256;
// A record's selector is an index into this table, so inserting or reordering entries changes what
// saved inputs exercise. Type 27 is the one entry that is dispatched as a session command.
constexpr std::uint8_t kTypes[] = {3, 11, 14, 15, 17, 23, 30, 35, 36, 44, 46, 47, 53, 58, 64, 72, 106, 113, 27};

// The settings the handlers write lie in an application home of their own.
bool UseOwnHome() {
  // The process ID in the directory name keeps fuzzers running side by side from sharing settings.
  // The result is always true and only lets a static variable run this once.
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  oxplatform::AppHome::SetRoot(base / ("ox-fuzz-hub-services-" + std::to_string(::getpid())));
  return true;
}

class FuzzProxy : public oxnetwork::IProxyConfiguration {
 public:
  std::optional<oxnetwork::ProxyEntry> GetCurrentProxy() override {
    return oxnetwork::ProxyEntry{oxhelper::ProxyOptions{L"proxy.example", 3128, L"user", std::nullopt}, 2};
  }
  void UpdateProxy(const oxnetwork::ProxyEntry&) override {}
  void ApplyProxySettings(const oxnetwork::CommandPtr&) override {}
};

// Pings are only counted, and the count starts at zero for each input because the double is built
// anew.
class FuzzMaster : public oxnetwork::IMasterConnector {
 public:
  void PingClient(const std::wstring&, const std::wstring&) override { ++pings; }
  std::size_t pings = 0;
  void GetPublicKey(std::function<void(const oxnetwork::PublicKeyAnswer&)> answer,
                    oxhelper::WendrakeID partner) override {
    // One key is made on first use and then serves every later request in the process.
    static const std::vector<std::uint8_t> key = oxtest::NewOwnPublicKey();
    // The callback runs before GetPublicKey returns, so the caller's continuation is entered from
    // within its own request. Partner 4 gets the key, partner 5 a default-constructed answer.
    answer(partner % 2 == 0 ? oxnetwork::PublicKeyAnswer{true, key} : oxnetwork::PublicKeyAnswer{});
  }
};

class FuzzSecureNetwork : public oxnetwork::ISecureNetworkSender {
 public:
  void SendBCommand(oxhelper::WendrakeID, const oxnetwork::CommandPtr& command, std::int32_t,
                    Completion completion) override {
    // A command sent without a completion has nobody to tell, so it is dropped here.
    if (!completion) return;
    // The presence of parameter 3 in the outgoing command decides between a timeout and success,
    // and the reply command is empty either way.
    completion(command->HasParam(3) ? make_error_code(boost::system::errc::timed_out) : boost::system::error_code(),
               oxhelper::BCommand());
  }
};

class FuzzKeepAlive : public oxnetwork::IHubKeepAliveClient {
 public:
  std::shared_ptr<oxclientbase::IOXBaseClock> GetRouterClock() override { return nullptr; }
  void DoReconnect() override { ++reconnects; }
  std::size_t reconnects = 0;
};

class FuzzTerminalServer : public oxnetwork::ITerminalServer {
 public:
  void AddGuiSession(std::int32_t) override {}
  void ProcessConnected(const oxnetwork::ConnectorPtr&, std::int32_t, std::uint32_t,
                        const oxnetwork::ChannelClientDescription&) override {}
  void SendStatusInfo(std::int32_t, bool, bool) override {}
  oxhelper::WendrakeID GetWendrakeIDOfSession(std::int32_t) override { return 123456789; }
  std::int32_t GetProcessIdOfType(std::int32_t, std::uint32_t) override { return 0; }
  bool IsLogoffPending(std::int32_t) override { return false; }
  bool IsRebootPending(std::int32_t) override { return false; }
  void ProcessTerminated(std::int32_t) override {}
  void SetSessionValue(std::int32_t, std::int32_t) override {}
  std::int32_t GetActiveUserSession() override { return 0; }
};

class FuzzBlackScreen : public oxnetwork::IBlackScreenRecorder {
 public:
  void RecordStart(bool) override {}
  void RecordEnd() override {}
};

// Lookup by session ID finds nothing, while listing the sessions yields exactly one that carries
// whatever OS session number was asked for. Handlers therefore meet both the missing and the
// present case.
class FuzzSessions : public oxnetwork::IChannelSessionTable {
 public:
  std::optional<oxnetwork::ChannelSession> FindSessionByOXSessionID(std::uint32_t) override { return std::nullopt; }
  std::vector<oxnetwork::ChannelSession> GetSessions(std::int32_t osSession) override {
    oxnetwork::ChannelSession session;
    session.osSessionId = osSession;
    session.sessionKind = 1;
    session.blackScreen = std::make_shared<FuzzBlackScreen>();
    return {session};
  }
  std::int32_t GetSessionCount() override { return 1; }
};

class FuzzStatistics : public oxnetwork::ISessionStatisticsCollector {
 public:
  void Record(std::int32_t, const oxnetwork::StatisticValue&) override {}
};

class FuzzGuard : public oxnetwork::IConnectionGuard {
 public:
  std::uint32_t GetRCConnectionCount(std::int32_t) override { return 1; }
};

class FuzzOnline : public oxnetwork::IOnlineNotificationSender {
 public:
  std::int32_t Send(std::int32_t) override { return 1; }
};

class FuzzInstantSupport : public oxnetwork::IInstantSupportRegistrations {
 public:
  void ForgetRegistration(oxhelper::WendrakeID) override {}
  void RecordRegistration(const oxnetwork::ConnectorPtr&, const oxnetwork::CommandPtr&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  // This has to run before the first MachineSettings is created below, so that the settings use
  // the private home.
  static const bool home = UseOwnHome();
  (void)quiet;
  (void)home;
  if (size == 0) return 0;

  boost::asio::io_context io;
  const auto settings = std::make_shared<oxnetwork::MachineSettings>();
  auto hub = oxnetwork::CInterProcessNetwork::Create(settings, io);
  const auto heldTexts = oxhelper::ExpiringTextStore::Create(io);
  oxnetwork::HubCollaborators collaborators;
  const auto proxy = std::make_shared<FuzzProxy>();
  collaborators.proxyConfiguration = [proxy]() -> std::shared_ptr<oxnetwork::IProxyConfiguration> { return proxy; };
  // A local reference is kept besides the one given to the hub, because the ping count is read
  // after the loop.
  const auto master = std::make_shared<FuzzMaster>();
  collaborators.masterConnector = master;
  const auto keepAlive = std::make_shared<FuzzKeepAlive>();
  collaborators.keepAliveClient = [keepAlive]() -> std::shared_ptr<oxnetwork::IHubKeepAliveClient> {
    return keepAlive;
  };
  collaborators.secureNetworkSender = std::make_shared<FuzzSecureNetwork>();
  collaborators.terminalServer = std::make_shared<FuzzTerminalServer>();
  collaborators.sessionTable = std::make_shared<FuzzSessions>();
  collaborators.statisticsCollector = std::make_shared<FuzzStatistics>();
  collaborators.connectionGuard = std::make_shared<FuzzGuard>();
  collaborators.onlineNotifications = std::make_shared<FuzzOnline>();
  collaborators.instantSupport = std::make_shared<FuzzInstantSupport>();
  collaborators.heldPartnerTexts = heldTexts;
  // The doubles are registered before the client connects, so they are already in place when the
  // handshake runs.
  hub->RegisterCollaborators(collaborators);

  oxtest::ScriptedChannelClient client(io);
  client.Connect(*hub->GetIntraProcessServer());
  client.Handshake();
  const std::shared_ptr<oxhelper::CProcessConnector> serverEnd = client.ServerEnd();
  if (!serverEnd) return 0;

  std::size_t reconnectsAsked = 0;
  std::size_t pingsAsked = 0;
  std::size_t position = 0;
  // Three header bytes must remain for a record to start; one or two left over at the end are
  // ignored. The condition also keeps the subtraction below from wrapping.
  for (std::size_t records = 0; records < kMaxRecords && position + 3 <= size; ++records) {
    const std::uint8_t selector = data[position];
    // Low byte first: the bytes 5 and 1 give 5 + 256 = 261.
    std::size_t length = data[position + 1] | (data[position + 2] << 8);
    position += 3;
    // With 10 bytes of input and the first header read, a stated length of 261 becomes 7.
    if (length > size - position) length = size - position;
    auto command = std::make_shared<oxhelper::BCommand>();
    const bool parsed = command->TryDeserialize(data + position, length) != 0;
    // Moving on before the parse result is looked at lets a malformed record be skipped while the
    // next one still starts at the right byte.
    position += length;
    if (!parsed) continue;
    // The table's elements are single bytes, so sizeof is its entry count, 19. Selector 25 gives
    // index 6, which is type 30; selector 18 gives type 27.
    const std::uint8_t type = kTypes[selector % sizeof kTypes];
    // The comparison adds 0 or 1. Counting comes after the parse check, so only commands that
    // really reach the hub are expected at the doubles.
    reconnectsAsked += type == 30;
    pingsAsked += type == 36;
    // The command is rebuilt with the chosen type, and its second argument is 2 for type 27 and 1
    // for the rest. Parameters are copied from the parsed command except CommandClass, so the
    // input's own class does not travel along.
    oxhelper::BCommand typed(type, type == 27 ? 2 : 1, std::shared_ptr<const oxhelper::BCommand>());
    for (const auto& [id, param] : command->GetParams()) {
      if (id != oxhelper::BCommandParam::CommandClass) typed.AddParamByteArray(id, command->GetParam(id));
    }
    *command = typed;
    // Type 27 is handed to its service handler directly, while all other types go through the
    // hub's control dispatch.
    if (type == 27) {
      hub->GetServices().Received_Session_AutoLockWorkstation(command, serverEnd);
    } else {
      hub->ProcessControlCommand(command, serverEnd);
    }
    client.Pump();
    // Replies are not examined, and dropping them after each record keeps them from piling up over
    // as many as 256 records.
    client.ClearReceived();
  }
  // Equality catches a lost request as well as a doubled one: two parsed records of type 30 must
  // leave the reconnect count at exactly 2.
  if (keepAlive->reconnects != reconnectsAsked || master->pings != pingsAsked) std::abort();
  hub->Stop();
  heldTexts->Clear();
  // A last run of the handlers lets work left over from stopping the hub and clearing the texts
  // finish while the io_context and the doubles still exist.
  client.Pump();
  return 0;
}

}  // namespace oxfuzz::hub_services_fuzz
