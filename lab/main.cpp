// The program oxlab: the project's stand-in of the vendor's servers for one
// machine, made of the test peers. On one loopback address A.1 it runs the
// master (port 5938) and a keep-alive server (port 5937: the master's own
// keep-alive port) with its router-time and certificate services, all with
// the test key set; on A.3 (the same block) a router (port 5938). A partner's
// route request to the master is granted through that router when the device
// asked for has a keep-alive channel here, and the keep-alive server relays
// it to the device, which then joins the router as the partner does. A
// device's "ConnectToMeeting" is answered with the same router: a new
// meeting gets a number and the device that asked hosts it; one that names
// a meeting started here joins it. It
// remembers the devices it registered in a folder of its own, so that a
// device started again keeps its ID, and prints one line for each request it
// gets. The keep-alive server also carries the secure network's services:
// the configuration service (13 provider registration, 30 configuration)
// with the settings of a file (lines FEATURE KEY KIND VALUE, see
// tests/peers/configuration/ConfigurationFile.h) and a statistics sink (28)
// that prints the event keys of each batch and the figures of each session's
// statistics; asked to, the instant-support
// backend at 13 answers every session code registered with an error. With
// --instant-support-password P a partner that asks the master for a session
// code a device registered is given a route through the router, and the
// backend sends that device the connection request for it, with P as the
// session's password (lab/LabInstantSupport.h). The
// folder is claimed for the lab's life: a second lab on it is refused.
// SIGINT or SIGTERM ends it.
//
// With --http it also stands for a network where only web traffic passes:
// the HTTP tunnel's server end on port 80 in front of the master (A.1), the
// keep-alive server (A.2, which the master names then) and the router (A.3),
// each tunnel session carried to its server as a connection of its own from
// the tunnel's address; --http-buffering makes the tunnel hold each answer
// back until it is whole, as a buffering path does.
//
// --udp-to-router gives the router a UDP side on its address: it asks the
// device on the passive leg of each paired session for a UDP path
// (requestState 5) and answers the exchange and the device's heartbeats.
//
// --udp adds two ping destinations (port 5938 of the hosts 4 and 5 of the
// block), which the master names in its login answers, for direct UDP paths
// between a device and its partner (lab/LabUdp.h).
//
// --proxy USER:PASSWORD adds a forwarding HTTP proxy on port 8080 of the
// lab's address that wants those credentials (a device names it with
// `oxbrindle --proxy USER:PASSWORD@A:8080`).
//
// --meeting-password P gives the meetings held here a password: the router
// challenges each device that joins one for it (keyed with the salt of the
// device's own meeting request) and lets it in once it answered right.
//
// --master-message makes the keep-alive server send each device whose
// channel comes up one master message (a buddy command of type 31 with
// 7 = 6, 30 = 1), with the line "keep-alive: master message sent to ID".
//
// --reconnects lets the devices online here reconnect to the router: their
// legs get a reconnect identity, and SIGUSR1 cuts those legs' connections as
// a broken line would ("oxlab: cut N router legs"); a device that comes back
// with its identity takes its leg up again ("router: [N] ID reconnected").
//
//   oxlab [--address A] [--data DIR] [--configuration FILE] [--instant-support-error N]
//         [--instant-support-password P] [--http [--http-buffering]] [--proxy USER:PASSWORD] [--udp-to-router] [--udp]
//         [--meeting-password P] [--master-message] [--reconnects]
//
// A device uses it with `oxbrindle --lab A`, a partner with
// `oxpartner --lab A --to ID` (or `--session-code CODE --password P`).

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/HomeLock.h"
#include "app/ProgramSignals.h"
#include "core/runtime/MallocArenas.h"
#include "lab/LabInstantSupport.h"
#include "lab/LabUdp.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/configuration/BackendServices.h"
#include "tests/peers/configuration/ConfigurationFile.h"
#include "tests/peers/configuration/ConfigurationService.h"
#include "tests/peers/configuration/StatisticsSink.h"
#include "tests/peers/http/ProxyPeer.h"
#include "tests/peers/http/TunnelServerPeer.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerFailures.h"
#include "tests/peers/wire/WireBCommand.h"

namespace {

using oxapplication::WriteAll;
using oxtest::peers::BackendServices;
using oxtest::peers::CertificateService;
using oxtest::peers::ConfigurationService;
using oxtest::peers::FrameDirection;
using oxtest::peers::FrameRecord;
using oxtest::peers::KeepAlivePeer;
using oxtest::peers::LoopbackBlock;
using oxtest::peers::MasterPeer;
using oxtest::peers::ProxyPeer;
using oxtest::peers::RouterPeer;
using oxtest::peers::StatisticsSink;
using oxtest::peers::TunnelServerPeer;

constexpr char kDefaultAddress[] = "127.59.38.1";
constexpr std::uint16_t kKeepAlivePort = 5937;
constexpr char kDevicesFileName[] = "devices";
// The router's host in the lab's block.
constexpr std::uint8_t kRouterHost = 3;
// The keep-alive server's tunnel host in the lab's block (the master's is the
// lab's own address; the router's the router's), or the other one when the
// lab's own address is the first.
constexpr std::uint8_t kKeepAliveTunnelHost = 2;
constexpr std::uint8_t kKeepAliveTunnelHostElse = 4;
constexpr std::uint16_t kTunnelPort = 80;
constexpr std::uint16_t kProxyPort = 8080;
// The reason of a route answer for a device without a channel here.
constexpr char kNoRouteReason[] = "DeviceNotOnline";
constexpr std::uint16_t kRouterAck = 101;
// The header size the router's UDP side records for a datagram (a stream's
// frames have others), and the type of a heartbeat.
constexpr std::uint32_t kUdpDatagramHeaderSize = 11;
constexpr std::uint16_t kUdpHeartbeat = 108;
constexpr int kExitUsage = 2;
// The frames, lines and requests each peer keeps of a lab that runs for days
// (its lines are printed as they come; the newest are kept for the peers'
// own use).
constexpr std::size_t kKeptRecords = 1000;

// One line of the lab's log, with the local time in front.
void LabLine(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char time[16];
  if (std::strftime(time, sizeof time, "%H:%M:%S", &local) == 0) time[0] = '\0';
  WriteAll(STDOUT_FILENO, std::string(time) + " " + text + "\n");
}

std::filesystem::path DefaultDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "oxlab";
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "oxlab";
  }
  return std::filesystem::current_path() / "oxlab";
}

// The devices the master registered: one "ID IC" line each.
class DeviceBook {
 public:
  explicit DeviceBook(std::filesystem::path folder) : m_file(std::move(folder) / kDevicesFileName) {}

  // The accounts stored; a line that does not parse is reported and skipped.
  std::vector<MasterPeer::Account> Load() {
    std::vector<MasterPeer::Account> accounts;
    std::ifstream in(m_file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      std::istringstream fields(line);
      MasterPeer::Account account;
      if (!(fields >> account.id >> account.ic) || account.id == 0) {
        LabLine("lab: skipping the line '" + line + "' of " + m_file.string());
        continue;
      }
      accounts.push_back(account);
    }
    std::lock_guard lock(m_mutex);
    m_stored = accounts.size();
    return accounts;
  }

  // Stores the accounts when there are more than stored (written aside, then renamed).
  void Keep(const std::vector<MasterPeer::Account>& accounts) {
    std::lock_guard lock(m_mutex);
    if (accounts.size() <= m_stored) return;
    const std::filesystem::path written = m_file.string() + ".new";
    {
      std::ofstream out(written, std::ios::trunc);
      for (const MasterPeer::Account& account : accounts) out << account.id << " " << account.ic << "\n";
      out.flush();
      if (!out) {
        LabLine("lab: cannot write " + written.string() + "; the new devices are not remembered");
        return;
      }
    }
    std::error_code error;
    std::filesystem::rename(written, m_file, error);
    if (error) {
      LabLine("lab: cannot replace " + m_file.string() + ": " + error.message());
      return;
    }
    m_stored = accounts.size();
  }

 private:
  const std::filesystem::path m_file;
  std::mutex m_mutex;
  std::size_t m_stored = 0;
};

// The line with an answer's binary part (a key blob) given as its size.
std::string Printable(const std::string& line) {
  const std::string marker = "&Binary=";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return line;
  return line.substr(0, at) + " and " + std::to_string(line.size() - at - marker.size()) + " bytes";
}

// A line for a frame the keep-alive server received; empty for those not worth one (beeps).
std::string KeepAliveFrameLine(const FrameRecord& frame) {
  const std::string connection = " (connection " + std::to_string(frame.connection) + ")";
  switch (frame.Type()) {
    case KeepAlivePeer::kIdentify: {
      std::uint32_t id = 0;
      for (int i = 3; i >= 0 && frame.body.size() >= 4; --i) id = (id << 8) | frame.body[static_cast<std::size_t>(i)];
      return "keep-alive: device " + std::to_string(id) + " identifies" + connection;
    }
    case KeepAlivePeer::kRequestKeepAlive2: return "keep-alive: keep-alive requested" + connection;
    case KeepAlivePeer::kBuddy: return "keep-alive: buddy command (router ping or for the master)" + connection;
    case KeepAlivePeer::kBuddyEncrypted: return "keep-alive: sealed buddy command for the master" + connection;
    case KeepAlivePeer::kEndSession: return "keep-alive: the device ends its channel" + connection;
    case KeepAlivePeer::kRouterCmd: {
      const std::optional<oxtest::peers::WireRouterHeader> header = oxtest::peers::WireRouterHeader::Read(frame.body);
      if (!header) return "keep-alive: malformed router command" + connection;
      if ((header->flags & 2) == 0) return {};
      std::string target = std::to_string(header->target);
      if (header->target == KeepAlivePeer::kTimeServiceId) target += " (router time)";
      if (header->target == CertificateService::kServiceId) target += " (certificates)";
      if (header->target == ConfigurationService::kProviderServiceId) target += " (provider registration)";
      if (header->target == ConfigurationService::kConfigurationServiceId) target += " (configuration)";
      if (header->target == StatisticsSink::kServiceId) target += " (statistics)";
      return "keep-alive: router command from " + std::to_string(header->sender) + " to " + target + connection;
    }
    default: break;
  }
  return {};
}

// The router's lines: which ID each leg is, the pairings, a leg that closes,
// and the acknowledgements a leg sends of its partner's data. Called on the
// router's recording threads.
class RouterLines {
 public:
  using PairedObserver = std::function<void(std::uint64_t first, std::uint64_t second)>;
  explicit RouterLines(PairedObserver paired = {}) : m_paired(std::move(paired)) {}

  void OnLine(const std::string& line, const FrameRecord* frame) {
    if (!frame) {
      LabLine("router: " + Named(line));
      unsigned long long first = 0;
      unsigned long long second = 0;
      if (m_paired && std::sscanf(line.c_str(), "paired [%llu] and [%llu]", &first, &second) == 2) {
        m_paired(first, second);
      }
      return;
    }
    if (frame->Type() == oxtest::peers::RouterUdpSide::kRequestUdpToRouter && frame->body.size() >= 8) {
      const std::string state = "requestState " + std::to_string(Word(frame->body, 4));
      if (frame->header.headerSize == kUdpDatagramHeaderSize) {
        LabLine(std::string("router udp: ") + state +
                (frame->direction == FrameDirection::In ? " from the device over UDP" : " to the device over UDP"));
      } else if (frame->direction == FrameDirection::In) {
        LabLine("router: " + IdOf(frame->connection) + " sends UDP-to-router " + state);
      } else {
        LabLine("router: UDP-to-router " + state + " to " + IdOf(frame->connection));
      }
      return;
    }
    if (frame->direction != FrameDirection::In) return;
    if (frame->header.headerSize == kUdpDatagramHeaderSize) {
      if (frame->Type() == kUdpHeartbeat) LabLine("router udp: heartbeat from the device");
      return;
    }
    if (frame->Type() == RouterPeer::kIdentify && frame->body.size() >= 4) {
      const std::uint32_t id = Word(frame->body, 0);
      {
        std::lock_guard lock(m_mutex);
        m_ids[frame->connection] = id;
      }
      LabLine("router: " + std::to_string(id) + " joins (connection " + std::to_string(frame->connection) + ")");
    } else if (frame->Type() == kRouterAck && frame->body.size() >= 8) {
      LabLine("router: " + IdOf(frame->connection) + " acknowledges its partner's data up to packet " +
              std::to_string(Word(frame->body, 4)));
    }
  }

 private:
  static std::uint32_t Word(const std::vector<std::uint8_t>& body, std::size_t at) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | body[at + static_cast<std::size_t>(i)];
    return word;
  }
  std::string IdOf(std::uint64_t connection) {
    std::lock_guard lock(m_mutex);
    const auto it = m_ids.find(connection);
    return it == m_ids.end() ? "[" + std::to_string(connection) + "]" : std::to_string(it->second);
  }
  // The note with each "[connection]" followed by the ID that joined on it.
  std::string Named(const std::string& note) {
    std::string named;
    std::size_t at = 0;
    while (at < note.size()) {
      const std::size_t open = note.find('[', at);
      const std::size_t close = open == std::string::npos ? open : note.find(']', open);
      if (close == std::string::npos) {
        named += note.substr(at);
        break;
      }
      named += note.substr(at, close + 1 - at);
      std::uint64_t connection = 0;
      try {
        connection = std::stoull(note.substr(open + 1, close - open - 1));
      } catch (const std::exception&) {
        at = close + 1;
        continue;
      }
      std::lock_guard lock(m_mutex);
      if (const auto it = m_ids.find(connection); it != m_ids.end()) named += " " + std::to_string(it->second);
      at = close + 1;
    }
    return named;
  }

  const PairedObserver m_paired;
  std::mutex m_mutex;
  std::map<std::uint64_t, std::uint32_t> m_ids;
};

// With --udp-to-router: the router asks the device on the passive leg of each
// pairing for a UDP path (requestState 5). The pairing is noted under the
// router's lock, so the request is sent from a thread of its own.
class UdpInitiations {
 public:
  explicit UdpInitiations(RouterPeer& router) : m_router(router), m_thread([this] { Run(); }) {}
  UdpInitiations(const UdpInitiations&) = delete;
  UdpInitiations& operator=(const UdpInitiations&) = delete;
  ~UdpInitiations() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

  void Paired(std::uint64_t first, std::uint64_t second) {
    {
      std::lock_guard lock(m_mutex);
      m_pairs.emplace_back(first, second);
    }
    m_wake.notify_all();
  }

 private:
  void Run() {
    std::unique_lock lock(m_mutex);
    while (true) {
      m_wake.wait(lock, [this] { return m_stopping || !m_pairs.empty(); });
      if (m_stopping) return;
      const auto [first, second] = m_pairs.front();
      m_pairs.pop_front();
      lock.unlock();
      for (const RouterPeer::Leg& leg : m_router.Legs()) {
        if ((leg.connection == first || leg.connection == second) &&
            leg.routeCommand == RouterPeer::kConnectToWaitingThread && leg.identify && !leg.closed) {
          m_router.InitiateUdp(leg.identify->clientId);
        }
      }
      lock.lock();
    }
  }

  RouterPeer& m_router;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> m_pairs;
  bool m_stopping = false;
  std::thread m_thread;
};

std::string RouterTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return text;
}

// The router's password key of a meeting: the password's key with the salt
// of the latest participant's request for that meeting; none before one.
RouterPeer::MeetingPasswordKeyOf MeetingPasswordKeys(MasterPeer& master, std::string password) {
  return [&master, password = std::move(password)](std::uint32_t meeting) -> std::optional<oxtest::peers::WireBytesT> {
    std::optional<oxtest::peers::WireBytesT> key;
    for (const MasterPeer::MeetingGrant& grant : master.MeetingGrants()) {
      if (!grant.host && static_cast<std::uint32_t>(grant.meetingNumber) == meeting) {
        key = MasterPeer::MeetingKey(password, grant.salt);
      }
    }
    return key;
  };
}

struct LabOptions {
  std::string address = kDefaultAddress;
  std::filesystem::path data = DefaultDataFolder();
  std::optional<std::filesystem::path> configuration;
  // Every instant-support registration is answered with this error.
  std::optional<std::int32_t> instantSupportError;
  // The password of the instant-support sessions that partners ask for by session code.
  std::optional<std::string> instantSupportPassword;
  // The HTTP tunnel on port 80 in front of the servers; held answers.
  bool http = false;
  bool httpBuffering = false;
  // The proxy's credentials (USER:PASSWORD); no proxy without them.
  std::optional<std::string> proxy;
  // The router asks each paired session's device for a UDP path.
  bool udpToRouter = false;
  // Ping destinations for direct UDP paths.
  bool udp = false;
  // The router takes reconnects of the devices online here; SIGUSR1 cuts their legs.
  bool reconnects = false;
  // The password of the meetings held here, which the router challenges joining devices for.
  std::optional<std::string> meetingPassword;
  // Each device's channel that comes up gets a master message.
  bool masterMessage = false;
  bool help = false;
};

// The configuration service's settings: none without a file.
std::optional<ConfigurationService::Features> ReadConfiguration(const std::optional<std::filesystem::path>& file,
                                                                std::string& error) {
  if (!file) return ConfigurationService::Features();
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    error = "--configuration: cannot read " + file->string();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  std::optional<ConfigurationService::Features> features = oxtest::peers::ParseConfigurationFile(text.str(), why);
  if (!features) error = "--configuration: " + file->string() + ", " + why;
  return features;
}

// The options, or the one-line error.
std::optional<LabOptions> ParseLabOptions(const std::vector<std::string>& arguments, std::string& error) {
  LabOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    if (const std::size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--help" && !value) {
      options.help = true;
      continue;
    }
    if ((name == "--http" || name == "--http-buffering") && !value) {
      (name == "--http" ? options.http : options.httpBuffering) = true;
      continue;
    }
    if ((name == "--udp-to-router" || name == "--udp" || name == "--reconnects") && !value) {
      (name == "--udp" ? options.udp : name == "--reconnects" ? options.reconnects : options.udpToRouter) = true;
      continue;
    }
    if (name == "--master-message" && !value) {
      options.masterMessage = true;
      continue;
    }
    if (name != "--address" && name != "--data" && name != "--configuration" && name != "--instant-support-error" &&
        name != "--instant-support-password" && name != "--proxy" && name != "--meeting-password") {
      error = (name.rfind("--", 0) == 0 ? "unknown option '" : "unexpected argument '") + name + "'";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= arguments.size()) {
        error = "option '" + name + "' needs a value";
        return std::nullopt;
      }
      value = arguments[++i];
    }
    if (name == "--address") {
      boost::system::error_code parseError;
      const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(*value, parseError);
      if (parseError || !address.is_loopback()) {
        error = "--address: '" + *value + "' is no loopback address (127.x.y.z)";
        return std::nullopt;
      }
      options.address = address.to_string();
    } else if (name == "--instant-support-error") {
      std::int32_t number = 0;
      const char* const end = value->data() + value->size();
      const auto [rest, parseError] = std::from_chars(value->data(), end, number);
      if (value->empty() || parseError != std::errc() || rest != end) {
        error = "--instant-support-error: '" + *value + "' is no number";
        return std::nullopt;
      }
      options.instantSupportError = number;
    } else if (name == "--instant-support-password") {
      if (value->empty()) {
        error = "--instant-support-password: the password is empty";
        return std::nullopt;
      }
      options.instantSupportPassword = *value;
    } else if (name == "--proxy") {
      const std::size_t colon = value->find(':');
      if (colon == std::string::npos || colon == 0) {
        error = "--proxy: the credentials are not USER:PASSWORD";
        return std::nullopt;
      }
      options.proxy = *value;
    } else if (name == "--meeting-password") {
      if (value->empty()) {
        error = "--meeting-password: the password is empty";
        return std::nullopt;
      }
      options.meetingPassword = *value;
    } else if (name == "--configuration") {
      if (value->empty()) {
        error = "--configuration: no file given";
        return std::nullopt;
      }
      options.configuration = *value;
    } else {
      if (value->empty()) {
        error = "--data: the folder is empty";
        return std::nullopt;
      }
      options.data = *value;
    }
  }
  if (options.httpBuffering && !options.http) {
    error = "--http-buffering needs --http";
    return std::nullopt;
  }
  return options;
}

const char kLabHelp[] =
    "Usage: oxlab [--address A] [--data DIR] [--configuration FILE] [--instant-support-error N]\n"
    "             [--instant-support-password P] [--http [--http-buffering]] [--proxy USER:PASSWORD] [--udp-to-router] [--udp]\n"
    "             [--meeting-password P] [--master-message] [--reconnects]\n"
    "The local lab: a master (port 5938) and a keep-alive server (port 5937) with its router-time and\n"
    "certificate services on one loopback address, with the test key set, and a router on the third\n"
    "address of its block (port 5938). One line for each request. A device goes online there with\n"
    "`oxbrindle --lab A`; a partner reaches it with `oxpartner --lab A --to ID`. SIGINT or SIGTERM\n"
    "ends it.\n"
    "\n"
    "  --address A   the loopback address to listen on (127.59.38.1 unless given)\n"
    "  --data DIR    where the registered devices are remembered ($XDG_DATA_HOME/oxlab, else\n"
    "                ~/.local/share/oxlab)\n"
    "  --configuration FILE\n"
    "                the settings of the configuration service (IDs 13 and 30), one a line:\n"
    "                FEATURE KEY KIND VALUE with KIND text, uint, bool, hex or events (statistics\n"
    "                events as NAMESPACE/LIBRARY/GROUP/EVENT); none without a file. The statistics\n"
    "                sink (ID 28) prints the event keys of each batch, and each session's statistics\n"
    "                (OX/NET/SESS/STAT) field by field as \"statistics: session of ID: NAME=VALUE ...\"\n"
    "  --instant-support-error N\n"
    "                every instant-support session code a device registers (provider 17 at ID 13)\n"
    "                is answered with the registration error N\n"
    "  --instant-support-password P\n"
    "                a partner may ask for a registered session code (`oxpartner --session-code CODE\n"
    "                --password P`): the master gives it a route through the router, and the device\n"
    "                that registered CODE is sent the connection request for that route, with P as\n"
    "                the session's password (\"instant-support code CODE of ID: connection request sent\")\n"
    "  --http        also the HTTP tunnel on port 80 in front of the master (A), the keep-alive\n"
    "                server (address .2 of the block, .4 for a lab at .2; the master names it) and\n"
    "                the router, for a device allowed only HTTP; one line for each request\n"
    "  --http-buffering\n"
    "                the tunnel holds each answer back until it is whole, as a buffering path\n"
    "                does (a device asking for the fast tunnel falls back to the plain one)\n"
    "  --proxy USER:PASSWORD\n"
    "                also an HTTP proxy on port 8080 of the lab's address that wants these\n"
    "                credentials (407 until they come); one line for each request\n"
    "  --udp-to-router\n"
    "                the router also takes UDP on its address (port chosen) and asks the device of\n"
    "                each paired session for a UDP path (requestState 5); one line for each step\n"
    "                and each heartbeat of the device\n"
    "  --udp         also two ping destinations (port 5938 of the hosts .4 and .5 of the block), named\n"
    "                in the master's login answers; \"GetUDPConnectivity\" is answered with what they\n"
    "                saw: for direct UDP paths between a device and its partner (oxbrindle --udp,\n"
    "                oxpartner --udp)\n"
    "  --meeting-password P\n"
    "                the meetings held here (`oxpartner --host-meeting`) have this password: the\n"
    "                router challenges each joining device for it before it lets it in\n"
    "  --master-message\n"
    "                the keep-alive server sends each device whose channel comes up one master\n"
    "                message (type 31, mode 1); one line for each\n"
    "  --reconnects  the router hands the leg of each device online here a reconnect identity and\n"
    "                takes the device's reconnect on a new connection; SIGUSR1 cuts those legs, as a\n"
    "                broken line would (\"router: [N] ID cut by the router\", then \"... reconnected\")\n";

}  // namespace

int main(int argc, char** argv) {
  oxhelper::KeepOneMallocArena();
  std::string error;
  const std::optional<LabOptions> options = ParseLabOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    WriteAll(STDERR_FILENO, "oxlab: " + error + " (see --help)\n");
    return kExitUsage;
  }
  if (options->help) {
    WriteAll(STDOUT_FILENO, kLabHelp);
    return 0;
  }
  std::optional<ConfigurationService::Features> features = ReadConfiguration(options->configuration, error);
  if (!features) {
    WriteAll(STDERR_FILENO, "oxlab: " + error + "\n");
    return kExitUsage;
  }
  // Before the peers' threads start: they inherit the mask, the main thread waits.
  sigset_t signals = oxapplication::BlockTerminationSignals();
  if (options->reconnects) {
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }

  // One lab per data folder: a second one would hand out the same IDs.
  std::string folderError;
  const std::unique_ptr<oxapplication::HomeLock> lock =
      oxapplication::HomeLock::Take(options->data, {}, "oxlab", folderError);
  if (!lock) {
    WriteAll(STDERR_FILENO, "oxlab: data folder " + folderError + "\n");
    return 1;
  }
  bool failed = false;
  oxtest::peers::SetPeerFailureHandlers(
      [&failed](const std::string& message) {
        failed = true;
        WriteAll(STDERR_FILENO, "oxlab: " + message + "\n");
      },
      {});

  const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(options->address);
  const std::uint8_t host = address.to_bytes()[3];
  LoopbackBlock block = LoopbackBlock::Fixed(address);
  DeviceBook book(options->data);
  // The certificate service's CA is made before anything listens: made on the
  // first request, its keys' checks (seconds under load) would hold up the
  // keep-alive server, and a device's handshake that waits for its
  // certificate would run out of time.
  (void)oxtest::TestPki::Get();
  {
    // As servers do, the lab ends a connection that the device ended.
    MasterPeer master(block, host, true);
    const std::uint8_t keepAliveTunnelHost =
        host == kKeepAliveTunnelHost ? kKeepAliveTunnelHostElse : kKeepAliveTunnelHost;
    KeepAlivePeer keepAlive(block, [host, keepAliveTunnelHost, &block, &options] {
      KeepAlivePeer::Options peer;
      peer.host = host;
      peer.port = kKeepAlivePort;
      peer.endWithTheDevice = true;
      peer.masterMessage = options->masterMessage;
      if (options->http) peer.tunnelAddresses = {block.Address(keepAliveTunnelHost)};
      return peer;
    }());
    CertificateService::Options certificates;
    certificates.routerTime = RouterTimeNow();
    CertificateService certificateService(keepAlive, certificates);
    BackendServices services(keepAlive, std::move(*features), [](const std::string& line) { LabLine(line); });
    services.Configuration().SetInstantSupportError(options->instantSupportError);
    RouterPeer::Options routerOptions;
    routerOptions.host = kRouterHost;
    routerOptions.endWithTheDevice = true;
    // The router's tunnel connects from the router's own address.
    if (options->http) routerOptions.tunnelAddresses = {block.Address(kRouterHost)};
    if (options->udpToRouter) {
      oxtest::peers::RouterUdpSide::Options udp;
      udp.host = kRouterHost;
      routerOptions.udp = udp;
    }
    if (options->reconnects) {
      routerOptions.reconnectable = [&keepAlive](std::uint32_t id) { return keepAlive.HasChannelOf(id); };
    }
    RouterPeer router(block, routerOptions);
    if (failed || !master.Listening() || !keepAlive.Listening() || !router.Listening()) return 1;
    // The tunnels, each in front of its server.
    std::vector<std::unique_ptr<TunnelServerPeer>> tunnels;
    if (options->http) {
      const struct {
        const char* name;
        std::uint8_t host;
        boost::asio::ip::tcp::endpoint server;
      } fronts[] = {{"master", host, {address, 5938}},
                    {"keep-alive", keepAliveTunnelHost, keepAlive.Endpoint()},
                    {"router", kRouterHost, router.Endpoint()}};
      for (const auto& front : fronts) {
        TunnelServerPeer::Options tunnel;
        tunnel.host = front.host;
        tunnel.port = kTunnelPort;
        tunnel.forwardTo = front.server;
        tunnel.buffering = options->httpBuffering;
        tunnel.maxRecordedBody = 0;
        tunnel.onLine = [prefix = std::string("tunnel ") + front.name + ": "](const std::string& line) {
          LabLine(prefix + line);
        };
        tunnels.push_back(std::make_unique<TunnelServerPeer>(block, tunnel));
        if (failed || !tunnels.back()->Http().Listening()) {
          WriteAll(STDERR_FILENO, "oxlab: the HTTP tunnel cannot listen on " + block.Address(front.host).to_string() +
                                      ":80 (port 80 needs root, or net.ipv4.ip_unprivileged_port_start <= 80)\n");
          return 1;
        }
      }
    }
    master.KeepAtMost(kKeptRecords);
    keepAlive.Log()->KeepAtMost(kKeptRecords);
    router.Log()->KeepAtMost(kKeptRecords);
    std::optional<UdpInitiations> udpInitiations;
    if (options->udpToRouter) udpInitiations.emplace(router);
    RouterLines routerLines(udpInitiations ? RouterLines::PairedObserver([&udpInitiations](std::uint64_t first,
                                                                                            std::uint64_t second) {
      udpInitiations->Paired(first, second);
    })
                                           : RouterLines::PairedObserver());
    router.Log()->SetLineObserver(
        [&routerLines](const std::string& line, const FrameRecord* frame) { routerLines.OnLine(line, frame); });

    // A partner's RequestRoute2 is granted through the router when the
    // device has a channel here; the keep-alive server relays the grant.
    MasterPeer::Routes routes;
    routes.router = router.Address();
    routes.noRouteReason = kNoRouteReason;
    routes.reachable = [&keepAlive](std::uint32_t device) { return keepAlive.HasChannelOf(device); };
    routes.onGrant = [&keepAlive, &master](const MasterPeer::Grant& grant) {
      KeepAlivePeer::GrantedRoute route;
      route.requester = grant.id1;
      route.partner = grant.id2;
      route.routeValue = grant.routeValue;
      route.router = grant.router;
      route.dnsName = grant.dnsName;
      route.requesterSignatureKey = master.SignatureKeyOf(grant.id1);
      LabLine("master: route from " + std::to_string(grant.id1) + " to " + std::to_string(grant.id2) +
              " granted through the router " + grant.router);
      if (keepAlive.RelayGrant(route)) {
        LabLine("keep-alive: route request of " + std::to_string(grant.id1) + " relayed to " +
                std::to_string(grant.id2));
      }
    };
    master.SetRoutes(routes);
    // Meetings are held on the same router: a device that starts a new one
    // hosts it, one that names a meeting started here joins it.
    MasterPeer::Meetings meetings;
    meetings.router = router.Address();
    master.SetMeetings(meetings);
    // Partners that ask for a session code a device registered.
    std::optional<oxlab::LabInstantSupport> instantSupport;
    if (options->instantSupportPassword) {
      instantSupport.emplace(services.Configuration(), *options->instantSupportPassword,
                             [](const std::string& line) { LabLine(line); });
      master.SetInstantSupport(instantSupport->Table(router.Address()));
    }
    if (options->meetingPassword) router.ChallengeMeetingPasswords(MeetingPasswordKeys(master, *options->meetingPassword));

    std::unique_ptr<oxlab::LabUdp> udp;
    if (options->udp) {
      udp = std::make_unique<oxlab::LabUdp>(block, master);
      if (failed || !udp->Listening()) {
        WriteAll(STDERR_FILENO, "oxlab: the ping destinations cannot listen on port 5938 of the block\n");
        return 1;
      }
    }

    std::unique_ptr<ProxyPeer> proxy;
    if (options->proxy) {
      ProxyPeer::Options proxyOptions;
      proxyOptions.host = host;
      proxyOptions.port = kProxyPort;
      const std::size_t colon = options->proxy->find(':');
      proxyOptions.user = options->proxy->substr(0, colon);
      proxyOptions.password = options->proxy->substr(colon + 1);
      proxyOptions.onLine = [](const std::string& line) { LabLine(line); };
      proxy = std::make_unique<ProxyPeer>(block, proxyOptions);
      if (failed || !proxy->Listening()) return 1;
    }

    // Behind the tunnel the master names the keep-alive server's tunnel (the port tells the device the protocol).
    master.SetKeepAliveEndpoint(options->http ? block.Address(keepAliveTunnelHost).to_string() + ":" +
                                                    std::to_string(kTunnelPort)
                                              : options->address + ":" + std::to_string(kKeepAlivePort));
    master.SetGatewayName(options->address);
    for (const MasterPeer::Account& account : book.Load()) master.AddAccount(account);
    master.Log()->SetLineObserver([&master, &book](const std::string& line, const FrameRecord* frame) {
      if (!frame) {
        LabLine(Printable(line.rfind("master:", 0) == 0 ? line : "master: " + line));
        book.Keep(master.Accounts());
      } else if (frame->direction == FrameDirection::In && frame->Type() == 16) {
        LabLine("master: ping (connection " + std::to_string(frame->connection) + ")");
      }
    });
    keepAlive.Log()->SetLineObserver([](const std::string& line, const FrameRecord* frame) {
      if (!frame) {
        LabLine(line.rfind("keep-alive:", 0) == 0 ? line : "keep-alive: " + line);
      } else if (frame->direction == FrameDirection::In) {
        const std::string text = KeepAliveFrameLine(*frame);
        if (!text.empty()) LabLine(text);
      }
    });
    LabLine("oxlab: listening on " + options->address + " (master 5938, keep-alive 5937), router on " +
            router.Address() + " (5938); devices remembered in " + options->data.string());
    if (options->http) {
      LabLine(std::string("oxlab: HTTP tunnel") + (options->httpBuffering ? " (buffering)" : "") + " on " +
              options->address + ":80 (master), " + block.Address(keepAliveTunnelHost).to_string() +
              ":80 (keep-alive), " + router.Address() + ":80 (router)");
    }
    if (udp) LabLine("oxlab: ping destinations on " + udp->Destinations());
    if (proxy) LabLine("oxlab: HTTP proxy on " + options->address + ":" + std::to_string(kProxyPort));
    if (router.Udp()) {
      const auto udp = router.Udp()->UdpEndpoint();
      LabLine("oxlab: router UDP on " + udp.address().to_string() + ":" + std::to_string(udp.port()) +
              "; each paired session's device is asked for a UDP path");
    }

    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGUSR1) {
      LabLine("oxlab: cut " + std::to_string(router.CutReconnectableLegs()) + " router legs");
    }
    LabLine("oxlab: stopping");
    // The table's functions name the keep-alive server, which goes first.
    master.SetRoutes(MasterPeer::Routes{});
    if (instantSupport) master.SetInstantSupport(MasterPeer::InstantSupport{});
    master.Log()->SetLineObserver({});
    keepAlive.Log()->SetLineObserver({});
    router.Log()->SetLineObserver({});
    udpInitiations.reset();
    udp.reset();
    proxy.reset();
    tunnels.clear();
  }
  oxtest::peers::SetPeerFailureHandlers({}, {});
  return 0;
}
