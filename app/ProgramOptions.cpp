/*
 * Turns the command line into one checked set of options and writes chosen options into a settings
 * object. ParseProgramOptions walks the arguments once, hands values to small checkers for
 * numbers, loopback addresses and masters, and stops at the first error; rules between options are
 * tested after the walk. The Use functions are separate steps for the caller. Some write the same
 * keys, so the later call wins: UseLan and UseUdp must follow UseLab, and UseHttpOnly must follow
 * UseMaster or UseLab, for their choices to hold.
 */
#include "app/ProgramOptions.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/error_code.hpp>

#include <charconv>
#include <utility>

#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/MachineSettings.h"

namespace oxapplication {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;

constexpr std::uint16_t kOptionsTcpPort = 5938;
constexpr std::uint16_t kOptionsPort443 = 443;
// The protocol values are single bits, so a set of allowed protocols is their sum: UseHttpOnly
// joins 1 and 2 to 3.
constexpr std::int32_t kOptionsProtocolTcp = 8;
constexpr std::int32_t kOptionsProtocol443 = 4;
constexpr std::int32_t kOptionsProtocolHttp = 1;
constexpr std::int32_t kOptionsProtocolHttpFast = 2;
// A numbering of its own, opposite to the protocol bits above: fast is 1 here but 2 there. The two
// sets must not be mixed.
constexpr std::int32_t kForceHttpFast = 1;
constexpr std::int32_t kForceHttpPlain = 2;
constexpr std::int32_t kManualProxyType = 2;

// The text in single quotes, as one line: control characters (a newline in
// an argument) are written as escapes, so an error stays one line.
std::string Quoted(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "'";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
    // character; the cast keeps such bytes in the text unchanged. A newline, 0x0a, becomes \x0a.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A decimal number within [low, high], the whole text.
std::optional<long> OptionNumber(const std::string& text, long low, long high) {
  long value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading space or plus sign and stops at the first character that is no
  // digit: for "80x" it ends before the x, so the test against the text's end refuses it. A number
  // too large for long comes back as an error, and "-5" parses but fails the range.
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

// Takes dotted IPv4 text only, so "localhost" is refused: no name is looked up here. The result is
// the address written out again from its parsed form.
std::optional<std::string> LoopbackAddress(const std::string& text) {
  boost::system::error_code error;
  const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(text, error);
  if (error || !address.is_loopback()) return std::nullopt;
  return address.to_string();
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; an IPv6 address without brackets has no port.
std::optional<MasterAddress> ParseMaster(const std::string& text, std::string& error) {
  MasterAddress master;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
      error = "--master: " + Quoted(text) + " has no closing ']'";
      return std::nullopt;
    }
    // For "[::1]:443" the bracket closes at index 4, so the host is the three characters "::1" and
    // the rest is ":443".
    master.host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        error = "--master: " + Quoted(text) + " is not HOST[:PORT]";
        return std::nullopt;
      }
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = text.find(':');
    // Exactly one colon separates host and port. With two or more, as in "::1", the whole text is
    // taken as an IPv6 host.
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      master.host = text.substr(0, colon);
      port = text.substr(colon + 1);
    } else {
      master.host = text;
    }
  }
  if (master.host.empty() || master.host.find_first_of(" \t/\\@&") != std::string::npos) {
    error = "--master: " + Quoted(text) + " names no host";
    return std::nullopt;
  }
  // The second test catches "host:", whose port is empty and would otherwise pass as if none had
  // been given. The text is not empty here, since the host is not, so back() is valid. Without a
  // port, master.port keeps its initial value.
  if (!port.empty() || text.back() == ':') {
    const std::optional<long> number = OptionNumber(port, 1, 65535);
    if (!number || !ConnectionProtocolOfPort(static_cast<std::uint16_t>(*number))) {
      error = "--master: port " + Quoted(port) + " of " + Quoted(text) + " is none the device can use (5938 or 443)";
      return std::nullopt;
    }
    master.port = static_cast<std::uint16_t>(*number);
  }
  return master;
}

// The option settings in this file are all written through here, so they carry the same change
// origin.
void SetOption(oxhelper::ISettings& settings, const std::wstring& key, const SettingsValue& value) {
  settings.SetProperty(key, value, false, oxhelper::ChangedByLogic);
}

}  // namespace

// The master's port is not stored as such: the settings receive the protocol that stands for it,
// so a port without a protocol cannot be used.
std::optional<std::int32_t> ConnectionProtocolOfPort(std::uint16_t port) {
  if (port == kOptionsTcpPort) return kOptionsProtocolTcp;
  if (port == kOptionsPort443) return kOptionsProtocol443;
  return std::nullopt;
}

// On failure the result carries the error text and its options are never filled in; they are moved
// in as the last step, so a caller cannot pick up a half-read command line.
ParsedProgramOptions ParseProgramOptions(const std::vector<std::string>& arguments) {
  ParsedProgramOptions parsed;
  ProgramOptions options;
  bool timeoutGiven = false;
  bool screensPortGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    if (name.rfind("--", 0) == 0) {
      // The first equals sign splits, so "--password=a=b" gives "a=b". "--home=" gives an empty
      // value, which counts as given: the next argument is not consumed and the option's own check
      // refuses it.
      const std::size_t equals = name.find('=');
      if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
    } else {
      parsed.error = "unexpected argument " + Quoted(name);
      return parsed;
    }
    // A new option has to be listed here or among the flags and also get a branch below. Unlisted
    // it is refused as unknown; listed without a branch it would be accepted and do nothing.
    const bool takesValue = name == "--home" || name == "--lab" || name == "--lan" || name == "--master" ||
                            name == "--timeout" ||
                            name == "--screens-port" || name == "--password" ||
                            name == "--profile-server" || name == "--http" || name == "--proxy" ||
                            name == "--open-url" || IsMeetingJoinOption(name);
    const bool flag =
        name == "--help" || name == "--once" || name == "--verbose" || name == "--no-screens" || name == "--udp";
    if (!takesValue && !flag) {
      parsed.error = "unknown option " + Quoted(name);
      return parsed;
    }
    if (flag && value) {
      parsed.error = "option " + Quoted(name) + " takes no value";
      return parsed;
    }
    if (takesValue && !value) {
      if (i + 1 >= arguments.size()) {
        parsed.error = "option " + Quoted(name) + " needs a value";
        return parsed;
      }
      // The next argument is taken whatever it looks like: "--password --once" makes "--once" the
      // password. Advancing i keeps it from being read again as an option.
      value = arguments[++i];
    }
    // From here on, value is set for each option that takes one, so the branches may dereference
    // it.
    if (IsMeetingJoinOption(name)) {
      if (!ParseMeetingJoinOption(name, *value, options.meeting, parsed.error)) return parsed;
    } else if (name == "--help") {
      options.help = true;
    } else if (name == "--once") {
      options.once = true;
    } else if (name == "--udp") {
      options.udp = true;
    } else if (name == "--verbose") {
      options.verbose = true;
    } else if (name == "--no-screens") {
      options.screens = false;
    } else if (name == "--screens-port") {
      const std::optional<long> port = OptionNumber(*value, 1, 65535);
      if (!port) {
        parsed.error = "--screens-port: " + Quoted(*value) + " is no port from 1 to 65535";
        return parsed;
      }
      options.screensPort = static_cast<std::uint16_t>(*port);
      screensPortGiven = true;
    } else if (name == "--open-url") {
      if (value->empty()) {
        parsed.error = "--open-url: the URL is empty";
        return parsed;
      }
      options.openUrl = *value;
    } else if (name == "--password") {
      if (value->empty()) {
        parsed.error = "--password: the password is empty";
        return parsed;
      }
      options.password = *value;
    } else if (name == "--home") {
      if (value->empty()) {
        parsed.error = "--home: the folder is empty";
        return parsed;
      }
      options.home = std::filesystem::path(*value);
    } else if (name == "--lab") {
      // A repeated option overwrites the earlier value, here as in the branches that store a
      // single value.
      options.lab = LoopbackAddress(*value);
      if (!options.lab) {
        parsed.error = "--lab: " + Quoted(*value) + " is no loopback address (127.x.y.z)";
        return parsed;
      }
    } else if (name == "--lan") {
      options.lan = LoopbackAddress(*value);
      if (!options.lan) {
        parsed.error = "--lan: " + Quoted(*value) + " is no loopback address (127.x.y.z)";
        return parsed;
      }
    } else if (name == "--profile-server") {
      options.profileServer = LoopbackAddress(*value);
      if (!options.profileServer) {
        parsed.error = "--profile-server: " + Quoted(*value) + " is no loopback address (127.x.y.z)";
        return parsed;
      }
    } else if (name == "--http") {
      if (*value != "plain" && *value != "fast") {
        parsed.error = "--http: " + Quoted(*value) + " is neither plain nor fast";
        return parsed;
      }
      options.httpFast = *value == "fast";
    } else if (name == "--proxy") {
      // The last '@' ends the credentials and the first ':' ends the user name, so the password
      // may contain both characters. In "u:p@s:w@proxy:8080" these are at 7 and 1: user "u",
      // password "p@s:w", server "proxy:8080".
      const std::size_t at = value->rfind('@');
      const std::size_t colon = at == std::string::npos ? at : value->find(':');
      // colon > at covers a colon found only behind the '@' and none at all, as npos is the
      // largest value. An empty user name is refused; an empty password is accepted.
      if (at == std::string::npos || colon == 0 || colon > at) {
        parsed.error = "--proxy: " + Quoted(*value) + " is not USER:PASSWORD@HOST:PORT";
        return parsed;
      }
      const std::size_t portColon = value->rfind(':');
      // The port's colon must leave at least one host character after the '@': with the '@' at 7
      // it is at 9 or later. If the server part has no colon, rfind lands in the credentials,
      // before the '@', and the same test refuses it.
      if (portColon < at + 2 || !OptionNumber(value->substr(portColon + 1), 1, 65535) ||
          value->substr(at + 1, portColon - at - 1).find_first_of(" \t/\\@&") != std::string::npos) {
        // Quotes the server part alone, so this message does not print the password.
        parsed.error = "--proxy: " + Quoted(value->substr(at + 1)) + " is not HOST:PORT";
        return parsed;
      }
      options.proxy = ProxyOption{value->substr(0, colon), value->substr(colon + 1, at - colon - 1),
                                  value->substr(at + 1)};
    } else if (name == "--master") {
      // ParseMaster has already written the error text when it returns nothing.
      options.master = ParseMaster(*value, parsed.error);
      if (!options.master) return parsed;
    } else if (name == "--timeout") {
      const std::optional<long> seconds = OptionNumber(*value, 1, ProgramOptions::kMaxTimeoutSeconds);
      if (!seconds) {
        parsed.error = "--timeout: " + Quoted(*value) + " is no number of seconds from 1 to " +
                       std::to_string(ProgramOptions::kMaxTimeoutSeconds);
        return parsed;
      }
      options.timeoutSeconds = static_cast<int>(*seconds);
      timeoutGiven = true;
    }
  }
  // The tests between options wait for the end of the loop because options may come in any order.
  // UseLab and UseMaster write the same master settings, so just one of the two can hold.
  if (options.lab && options.master) {
    parsed.error = "--lab and --master exclude each other";
    return parsed;
  }
  if (screensPortGiven && !options.screens) {
    parsed.error = "--screens-port and --no-screens exclude each other";
    return parsed;
  }
  // The separate marker is needed because timeoutSeconds alone cannot tell a given time-out from
  // the initial one.
  if (timeoutGiven && !options.once) {
    parsed.error = "--timeout needs --once";
    return parsed;
  }
  if (!CheckMeetingJoinOptions(options.meeting, parsed.error)) return parsed;
  parsed.options = std::move(options);
  return parsed;
}

// The text is kept by hand: a changed option, default or exit status has to be changed here too.
// MeetingJoinHelp() is inserted after the last option so that its lines close the option list.
std::string ProgramHelp() {
  return "Usage: oxbrindle [OPTION]...\n"
         "Starts the device: it goes online at its master and shows its ID. One line on the standard output\n"
         "for each change of its state; the full log goes to Library/Logs/ in the application home.\n"
         "Ctrl-C (SIGINT) or SIGTERM stops it; a second one during the stop ends it at once (status 130).\n"
         "\n"
         "  --help                 show this text and exit\n"
         "  --home DIR             the application home (else $OX_HOME, else $XDG_DATA_HOME/oxbrindle,\n"
         "                         else ~/.local/share/oxbrindle)\n"
         "  --lab ADDRESS          go online at the local lab (oxlab) at this loopback address: the\n"
         "                         home's settings become those of a device on the lab's server\n"
         "  --lan ADDRESS          take direct sessions of partners on the local network at this loopback\n"
         "                         address (port 5938), without a master or router\n"
         "  --master HOST[:PORT]   go online at this master (port 5938 unless given, or 443); the home's\n"
         "                         settings keep it\n"
         "  --http plain|fast      allow only HTTP: every connection goes through the HTTP tunnel on\n"
         "                         port 80, plain or fast (falling back to plain where the path buffers)\n"
         "  --proxy USER:PASSWORD@HOST:PORT  reach the servers through this HTTP proxy with these\n"
         "                         credentials (kept in the home's settings as its manual proxy)\n"
         "  --udp                  direct UDP paths to partners (\"useUDP\", also at the lab): a partner\n"
         "                         that punches a path is answered, and the session moves onto it\n"
         "  --once                 exit 0 as soon as the device is online, 1 when it is not online after\n"
         "                         the time-out\n"
         "  --timeout S            the time-out of --once in seconds (60 unless given)\n"
         "  --verbose              also copy the log to the standard error\n"
         "  --no-screens           show no screens page (headless)\n"
         "  --screens-port N       serve the screens page on this port of 127.0.0.1 (else one chosen at\n"
         "                         start); the address with its token is printed as \"Screens: ...\"\n"
         "  --password P           a partner must log in with this password (checked without sending\n"
         "                         it) before the user is asked to allow the session\n"
         "  --profile-server ADDRESS  serve the configuration profiles a partner sends on this loopback\n"
         "                         address, a port chosen at start (else 127.0.0.1); each page the device\n"
         "                         opens for the user is printed as \"open URL ...\"\n"
         "  --open-url URL         once launched, the application is asked to open the URL (as another\n"
         "                         application would, e.g. \"oxsqcustomer1://instantsupport?sid=s12-345-678\");\n"
         "                         prints \"url: taken\" or \"url: refused\"\n" +
         MeetingJoinHelp() +
         "\n"
         "One line for each incoming session: \"partner 123 456 789 asks for a session\", then \"session\n"
         "allowed\" or \"session denied\", and \"session ended (why)\". Without the screens page nobody can\n"
         "answer the prompt: a partner is then denied at once.\n"
         "\n"
         "The device's clipboard is the file Library/Pasteboard.txt in the home: it holds the text on the\n"
         "pasteboard, and writing it sets the pasteboard. With the user's setting ClipboardSync on (the\n"
         "key ClipboardSync 1 in Library/Preferences/com.oxbrindle.remotesupport.Settings.plist) a\n"
         "remote-support partner receives that text and its clipboard text lands there.\n"
         "\n"
         "Exit status: 0 after a stop, 1 when --once timed out, the device could not start or its home\n"
         "cannot be used (not made, not writable, or in use by another running device), 2 for a bad\n"
         "command line, 130 when a second signal ended the stop.\n";
}

void UseMaster(oxhelper::ISettings& settings, const MasterAddress& master) {
  // ParseMaster lets through only ports that have a protocol; the fallback serves an address built
  // in another way. Port 443 gives 4, port 5938 gives 8.
  const std::int32_t protocol = ConnectionProtocolOfPort(master.port).value_or(kOptionsProtocolTcp);
  SetOption(settings, GK::Gatewayname, SettingsValue(oxhelper::StringToWString(master.host)));
  // The allowed set and the current protocol get the same single value, which leaves no other
  // protocol allowed beside the one for the master's port.
  SetOption(settings, MK::AllowedConnectionProtocols, SettingsValue(protocol));
  SetOption(settings, MK::ConnectionProtocol, SettingsValue(protocol));
}

void UseLan(oxhelper::ISettings& settings) { SetOption(settings, CK::General_DirectLAN, SettingsValue(true)); }

void UseLab(oxhelper::ISettings& settings, const std::string& address) {
  // Goes through UseMaster, so the lab gets the TCP protocol of port 5938 and replaces a master
  // kept in the home's settings.
  UseMaster(settings, MasterAddress{address, kOptionsTcpPort});
  SetOption(settings, GK::UseTestMasterKeys, SettingsValue(true));
  // UDP and direct LAN are switched off explicitly because the home may hold them as on; a later
  // UseUdp or UseLan can switch them back on.
  SetOption(settings, CK::useUDP, SettingsValue(false));
  SetOption(settings, CK::General_DirectLAN, SettingsValue(false));
  SetOption(settings, CK::LanOnly, SettingsValue(false));
}

void UseUdp(oxhelper::ISettings& settings) { SetOption(settings, CK::useUDP, SettingsValue(true)); }

void UseProxy(oxhelper::ISettings& settings, const ProxyOption& proxy) {
  SetOption(settings, GK::Proxy_Type, SettingsValue(kManualProxyType));
  // Host and port go into this one setting together, as "proxy:8080"; the port has no setting of
  // its own here.
  SetOption(settings, GK::Proxy_IP, SettingsValue(oxhelper::StringToWString(proxy.hostPort)));
  SetOption(settings, GK::ProxyUsername, SettingsValue(oxhelper::StringToWString(proxy.user)));
  SetOption(settings, CK::ProxyPasswordAES, SettingsValue(oxhelper::StringToWString(proxy.password)));
}

void UseHttpOnly(oxhelper::ISettings& settings, bool fast) {
  SetOption(settings, MK::ForceUseHttp, SettingsValue(fast ? kForceHttpFast : kForceHttpPlain));
  // Fast allows 1 and 2 together, 3, and starts with 2, so plain stays allowed to fall back to;
  // plain allows and starts with 1 alone. Both keys are also written by UseMaster, whose call
  // afterwards would bring back 8 or 4.
  SetOption(settings, MK::AllowedConnectionProtocols,
            SettingsValue(fast ? kOptionsProtocolHttp | kOptionsProtocolHttpFast : kOptionsProtocolHttp));
  SetOption(settings, MK::ConnectionProtocol, SettingsValue(fast ? kOptionsProtocolHttpFast : kOptionsProtocolHttp));
}

}  // namespace oxapplication
