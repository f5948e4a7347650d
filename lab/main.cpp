// The program oxlab: the project's stand-in of the vendor's servers for one
// machine, made of the test peers. On one loopback address it runs the
// master (port 5938) and a keep-alive server (port 5937: the master's own
// keep-alive port) with its router-time and certificate services, all with the
// test key set. It remembers the devices it registered in a folder of its
// own, so that a device started again keeps its ID, and prints one line for
// each request it gets. SIGINT or SIGTERM ends it.
//
//   oxlab [--address A] [--data DIR]
//
// A device uses it with `oxbrindle --lab A`.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/ProgramSignals.h"
#include "tests/peers/keepalive/CertificateService.h"
#include "tests/peers/keepalive/KeepAlivePeer.h"
#include "tests/peers/master/MasterPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerFailures.h"
#include "tests/peers/wire/WireBCommand.h"

namespace {

using oxapplication::WriteAll;
using oxtest::peers::CertificateService;
using oxtest::peers::FrameDirection;
using oxtest::peers::FrameRecord;
using oxtest::peers::KeepAlivePeer;
using oxtest::peers::LoopbackBlock;
using oxtest::peers::MasterPeer;

constexpr char kDefaultAddress[] = "127.59.38.1";
constexpr std::uint16_t kKeepAlivePort = 5937;
constexpr char kDevicesFileName[] = "devices";
constexpr int kExitUsage = 2;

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
      return "keep-alive: router command from " + std::to_string(header->sender) + " to " + target + connection;
    }
    default: break;
  }
  return {};
}

std::string RouterTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return text;
}

struct LabOptions {
  std::string address = kDefaultAddress;
  std::filesystem::path data = DefaultDataFolder();
  bool help = false;
};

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
    if (name != "--address" && name != "--data") {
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
    } else {
      if (value->empty()) {
        error = "--data: the folder is empty";
        return std::nullopt;
      }
      options.data = *value;
    }
  }
  return options;
}

const char kLabHelp[] =
    "Usage: oxlab [--address A] [--data DIR]\n"
    "The local lab: a master (port 5938) and a keep-alive server (port 5937) with its router-time and\n"
    "certificate services on one loopback address, with the test key set. One line for each request.\n"
    "A device goes online there with `oxbrindle --lab A`. SIGINT or SIGTERM ends it.\n"
    "\n"
    "  --address A   the loopback address to listen on (127.59.38.1 unless given)\n"
    "  --data DIR    where the registered devices are remembered ($XDG_DATA_HOME/oxlab, else\n"
    "                ~/.local/share/oxlab)\n";

}  // namespace

int main(int argc, char** argv) {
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
  // Before the peers' threads start: they inherit the mask, the main thread waits.
  const sigset_t signals = oxapplication::BlockTerminationSignals();

  std::error_code folderError;
  std::filesystem::create_directories(options->data, folderError);
  if (folderError) {
    WriteAll(STDERR_FILENO, "oxlab: cannot make " + options->data.string() + ": " + folderError.message() + "\n");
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
  {
    // As servers do, the lab ends a connection that the device ended.
    MasterPeer master(block, host, true);
    KeepAlivePeer keepAlive(block, [host] {
      KeepAlivePeer::Options peer;
      peer.host = host;
      peer.port = kKeepAlivePort;
      peer.endWithTheDevice = true;
      return peer;
    }());
    CertificateService::Options certificates;
    certificates.routerTime = RouterTimeNow();
    CertificateService certificateService(keepAlive, certificates);
    if (failed || !master.Listening() || !keepAlive.Listening()) return 1;

    master.SetKeepAliveEndpoint(options->address + ":" + std::to_string(kKeepAlivePort));
    master.SetGatewayName(options->address);
    for (const MasterPeer::Account& account : book.Load()) master.AddAccount(account);
    master.Log()->SetLineObserver([&master, &book](const std::string& line, const FrameRecord* frame) {
      if (!frame) {
        LabLine(line.rfind("master:", 0) == 0 ? line : "master: " + line);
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
    LabLine("oxlab: listening on " + options->address + " (master 5938, keep-alive 5937); devices remembered in " +
            options->data.string());

    int signal = 0;
    sigwait(&signals, &signal);
    LabLine("oxlab: stopping");
    master.Log()->SetLineObserver({});
    keepAlive.Log()->SetLineObserver({});
  }
  oxtest::peers::SetPeerFailureHandlers({}, {});
  return 0;
}
