#pragma once
// The command line of the program oxbrindle, and what its choice of a server
// does to the network side's settings.
//
//   --help            lists the options
//   --home DIR        the application home (else $OX_HOME, else the default)
//   --lab ADDRESS     the local lab at that loopback address: a device on a
//                     custom server (the lab's master) with the test master keys
//   --lan ADDRESS     direct sessions of partners on the local network: the
//                     LAN accept server listens on that loopback address only
//   --master HOST[:PORT]  a master to use instead of the settings' one; the
//                     port (5938 unless given) decides the connection protocol
//   --once            exit 0 as soon as the device is online, 1 when it is not
//                     online after the time-out
//   --timeout S       the time-out of --once in seconds (60 unless given)
//   --verbose         also copies the log to the standard error
//   --no-screens      no screens page (headless)
//   --screens-port N  the screens page on this port of 127.0.0.1 (else one
//                     chosen at start)
//   --password P      partners log in with this password (checked by SRP)
//                     before the user is asked
//   --profile-server ADDRESS  the local install web server on that loopback
//                     address (a port chosen at start; else 127.0.0.1)
//   --http plain|fast only HTTP, through the tunnel on port 80
//   --proxy USER:PASSWORD@HOST:PORT  a manual proxy with its credentials
//   --join-meeting ID [--meeting-password P [--meeting-password-retry P2]]
//                     joins a meeting once online (MeetingJoinOptions.h)
//   --open-url URL    the application is asked to open the URL once launched
//
// Options take their value as the next argument or after "=". A bad command
// line gets one line naming what is wrong; nothing is started then.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingJoinOptions.h"

namespace oxhelper {
class ISettings;
}

namespace oxapplication {

struct MasterAddress {
  std::string host;
  std::uint16_t port = 5938;
};

// A manual proxy: "HOST:PORT" and its credentials.
struct ProxyOption {
  std::string user;
  std::string password;
  std::string hostPort;
};

struct ProgramOptions {
  static constexpr int kDefaultTimeoutSeconds = 60;
  static constexpr int kMaxTimeoutSeconds = 86400;

  bool help = false;
  std::optional<std::filesystem::path> home;
  // A loopback address (127.0.0.0/8), in dotted form.
  std::optional<std::string> lab;
  // A loopback address (dotted): the only address the LAN server listens on.
  std::optional<std::string> lan;
  std::optional<MasterAddress> master;
  bool once = false;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  bool verbose = false;
  bool screens = true;
  // 0: a port chosen at start.
  std::uint16_t screensPort = 0;
  // The password partners must know; none: the user's answer alone.
  std::optional<std::string> password;
  // The loopback address (dotted) of the local install web server; none:
  // 127.0.0.1.
  std::optional<std::string> profileServer;
  // Only HTTP (the tunnel on port 80): plain (false) or fast first (true).
  std::optional<bool> httpFast;
  std::optional<ProxyOption> proxy;
  // Direct UDP paths to partners ("useUDP"), also at the lab.
  bool udp = false;
  std::optional<MeetingJoinOptions> meeting;
  // A URL the application is asked to open (as another application would)
  // once it has launched.
  std::optional<std::string> openUrl;
};

// The options, or the one-line error (without the program's name).
struct ParsedProgramOptions {
  std::optional<ProgramOptions> options;
  std::string error;
};

// The arguments after the program's name.
ParsedProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments);
// The text of --help.
std::string ProgramHelp();

// The connection-protocol flag of a master's port (8 for 5938, 4 for 443);
// none for a port that names no protocol the device can use.
std::optional<std::int32_t> ConnectionProtocolOfPort(std::uint16_t port);

// A device on a custom server whose master is at `host`, reached over the
// protocol of `port`.
void UseMaster(oxhelper::ISettings& settings, const MasterAddress& master);
// A device of the local lab at `address`: its master as a custom server over
// TCP, the test master keys, no UDP and no direct LAN connections (the lab
// listens on the same ports of a loopback address).
void UseLab(oxhelper::ISettings& settings, const std::string& address);
// Direct sessions on the local network switched on ("General_DirectLAN").
void UseLan(oxhelper::ISettings& settings);
// A device allowed only HTTP (ForceUseHttp 2, plain), or HTTP fast first
// (ForceUseHttp 1, ConnectionProtocol 2: fast, plain where the path buffers).
void UseHttpOnly(oxhelper::ISettings& settings, bool fast);
// Direct UDP paths to partners: the hole puncher answers a partner's flows ("useUDP").
void UseUdp(oxhelper::ISettings& settings);
// The manual proxy with its credentials (kept in the home's settings).
void UseProxy(oxhelper::ISettings& settings, const ProxyOption& proxy);

}  // namespace oxapplication
