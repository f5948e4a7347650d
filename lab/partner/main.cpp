// The program oxpartner: a partner that asks the local lab (oxlab) for a
// session with a device, made of the test peers (the scripted partner, its
// login client and its legacy data channel). It registers at the lab's
// master and uploads its keys, asks for a route to the device, joins the
// router, negotiates the encryption, logs in (the device's user decides; with
// a password the password is proved first by SRP), sends one short message
// and keeps the session for a while, then ends it. One line for each step.
// With --remote-support it asks the device for remote support instead of
// the message: it joins the session's meeting, subscribes the device's
// remote-support stream, plays the partner's set-up (RsPartnerScript.h)
// from RS 1 to RS 12 and prints each remote-support command of the device.
// With --screenshot FILE as well, once the modules are started it asks the
// device for a screenshot (RS 48), waits for the user to take one, writes the
// PNG of the device's answer (RS 49) to FILE and prints "screenshot W x H".
//
// With --wifi SSID instead, it adds a Wi-Fi network to the device and keeps
// the session (as a plain one) before RS 12, so that the user can install it.
// With --chat TEXT instead, once the modules are started it subscribes the
// device's chat stream (22), sends TEXT there and keeps the session, printing
// each chat message of the device as chat "TEXT" (quotes, backslashes and
// control characters escaped as in JSON), before RS 12.
// With --host-meeting it hosts a meeting instead (HostMeeting.h).
// With --session-code CODE instead of --to it asks the lab's master for the
// instant-support session of CODE ("RequestInstantSupport"): the lab sends
// the device that registered CODE the connection request, both join the
// route the master gave, and the partner logs in with the session's password
// (--password, as the lab was given it) under the code's SRP identifier.
// With --clipboard TEXT instead, once the modules are started it sends TEXT
// as its clipboard (the clipboard transceiver's command, class 4 type 11, on
// its private stream to the device) and keeps the session, printing each
// clipboard text of the device as clipboard "TEXT" (escaped as chat lines).
//
// With --udp as well, once logged in it punches a direct UDP path to the
// device through the lab's ping destinations (PartnerUdp.h) and prints
// "udp: punched a=ADDRESS:PORT" and "udp: carrier switched".
//
//   oxpartner --lab ADDRESS {--to ID | --session-code CODE} [--password P] [--v2] [--seconds N] [--udp]
//             [--keys FILE] [--remote-support [--screenshot FILE | --wifi SSID | --chat TEXT |
//             --clipboard TEXT] [--upload FILE] [--download NAME]]
//
// With --upload FILE and --download NAME (PartnerFiles.h), before the
// others, it sends FILE into the device's shared folder and fetches NAME.
//
// Exit status: 0 when logged in (with --remote-support: and the set-up ran
// to its end; with --screenshot: and the PNG written), 1 when refused, the device was not reached within 60 s or the
// set-up stopped, 2 for a bad command line.

#include <signal.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/DeviceIdText.h"
#include "app/ProgramSignals.h"
#include "core/runtime/MallocArenas.h"
#include "lab/partner/HostMeeting.h"
#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "lab/partner/PartnerFiles.h"
#include "lab/partner/PartnerUdp.h"
#include "platform/Utf8.h"
#include "tests/peers/partner/LegacyChannel.h"
#include "tests/peers/partner/LegacyLoginTransport.h"
#include "tests/peers/partner/LoginClient.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/PartnerAccount.h"
#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/peers/partner/PartnerHandshakeV2.h"
#include "tests/peers/partner/PartnerKeyFile.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/peers/partner/ScriptedPartner.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/IntakeBound.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/peers/wire/WireSessionCode.h"

namespace {

using oxapplication::WriteAll;
using oxtest::peers::FrameDirection;
using oxtest::peers::FrameRecord;
using oxtest::peers::LegacyChannel;
using oxtest::peers::LoginOutcome;
using oxtest::peers::LoginScript;
using oxtest::peers::MeetingParticipant;
using oxtest::peers::RsMeetingTransport;
using oxtest::peers::RsPartnerScript;
using oxtest::peers::PartnerKeys;
using oxtest::peers::ScriptedPartner;
using oxtest::peers::WireParticipant;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kMasterPort = 5938;
constexpr std::uint16_t kRouterPort = 5938;
constexpr std::uint16_t kLanPort = 5938;
constexpr std::chrono::seconds kReachLimit{60};
// How long one upload or download may take.
constexpr std::chrono::minutes kFileTransferLimit{10};
// The frames and log lines the partner keeps (the newest): a session that
// moves files carries more than memory should hold.
constexpr std::size_t kKeptFrames = 1000;
constexpr std::uint32_t kFlagsV1 = 0x679B;
constexpr std::uint32_t kFlagsV2 = kFlagsV1 | 0x10000;
constexpr std::uint16_t kIdentify = 10;
constexpr std::uint16_t kConfirmEncryption = 94;
constexpr std::uint32_t kMessageClass = 136;
constexpr std::uint8_t kMessageType = 1;
constexpr std::uint8_t kMessageCommandClass = 4;
constexpr std::uint8_t kMessageText = 1;
constexpr std::chrono::seconds kAcknowledgeWait{5};
constexpr std::uint8_t kSessionInformation = 49;
constexpr std::uint8_t kProofParam = 22;
// The display name in the partner's session information.
constexpr std::uint8_t kDisplayName = 18;
// The session information's request for the session's statistics.
constexpr std::uint8_t kAskForStatistics = 19;
// The partner's remote-support request: version 2, every flag it knows.
constexpr std::int32_t kRemoteSupportVersion = 2;
constexpr std::uint64_t kRemoteSupportFlags = 0x3F;
// The device's data the partner holds between its leg and its pump: past it
// the leg reads no further until the pump has taken what came (TCP then
// holds the lab and the device back).
constexpr std::size_t kIntakeBound = 4u << 20;
// The device's RS 50: the modules it started.
constexpr std::uint8_t kModulesStarted = 50;
// The protocol version the partner's identify announces (the scripted partner's).
constexpr std::uint32_t kPartnerProtocolVersion = 41;
constexpr int kExitLoggedIn = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

void Line(const std::string& text) { WriteAll(STDOUT_FILENO, text + "\n"); }

// Set once the partner is logged in and keeps the session; a signal then
// ends the session in order, before that it ends the program at once.
std::atomic<bool> g_keeping{false};
std::atomic<bool> g_interrupted{false};

void WatchSignals(sigset_t signals) {
  int signal = 0;
  if (sigwait(&signals, &signal) != 0) return;
  if (!g_keeping.load()) {
    Line("refused: interrupted");
    ::_exit(kExitRefused);
  }
  g_interrupted.store(true);
}

struct PartnerOptions {
  std::string lab;
  // The device's own loopback address on the local network (oxbrindle --lan):
  // the partner connects there directly, without the lab.
  std::optional<std::string> lan;
  std::uint32_t device = 0;
  // Instead of the device's ID: the instant-support session's code (as
  // typed, and its number); the device is learnt from the router.
  std::optional<std::string> sessionCode;
  std::int32_t sessionCodeNumber = 0;
  std::optional<std::string> password;
  bool v2 = false;
  std::optional<int> seconds;
  std::optional<std::filesystem::path> keys;
  bool remoteSupport = false;
  std::optional<std::filesystem::path> screenshot;
  // The Wi-Fi network to add in remote support.
  std::optional<std::string> wifi;
  // The chat message to send in remote support.
  std::optional<std::string> chat;
  // The clipboard text to send in remote support.
  std::optional<std::string> clipboard;
  // The files to send and fetch in remote support.
  oxpartner::FileTransferOptions files;
  // A direct UDP path to the device once logged in.
  bool udp = false;
  // Hosts a meeting instead (HostMeeting.h) and answers a joining device with the result.
  bool hostMeeting = false;
  std::int32_t meetingResult = 3;
  int meetingKey = 0;
  bool help = false;
};

const char kPartnerHelp[] =
    "Usage: oxpartner {--lab ADDRESS {--to ID | --session-code CODE} | --lan ADDRESS} [--password P] [--v2] [--seconds N] [--keys FILE] [--udp]\n"
    "                 [--remote-support [--wifi SSID] [--chat TEXT] [--clipboard TEXT] [--screenshot FILE]\n"
    "                  [--upload FILE] [--download NAME]]\n"
    "       oxpartner --lab ADDRESS --host-meeting [--meeting-result 3|6|7] [--meeting-key v1|v3] [--seconds N]\n"
    "A partner of the local lab (oxlab at ADDRESS): it asks the lab for a route to the device ID, is\n"
    "paired by the lab's router, negotiates the encryption (the first version, the second with\n"
    "--v2), and logs in: the device's user allows or cancels (with --password the password is\n"
    "proved first). Logged in, it sends one short message, keeps the session N seconds (until\n"
    "Ctrl-C without --seconds) and ends it. One line for each step: route, router paired,\n"
    "encrypted V1|V2, asking the user, logged in or refused: REASON.\n"
    "\n"
    "  --help         show this text and exit\n"
    "  --lab ADDRESS  the lab's loopback address (as given to oxlab --address)\n"
    "  --to ID        the device's ID, as it shows it (\"100 000 001\" or 100000001)\n"
    "  --session-code CODE  instead of --to: the instant-support session of the session code CODE\n"
    "                 (\"s12-345-678\") that a device registered at the lab: the lab's master gives the\n"
    "                 route (oxlab --instant-support-password P) and sends the device the connection\n"
    "                 request; the partner logs in with --password P, which it needs\n"
    "  --lan ADDRESS  instead of --lab and --to: the device on the local network at this loopback\n"
    "                 address (oxbrindle --lan), reached directly on port 5938; the session is\n"
    "                 encrypted with the key block every copy holds (\"encrypted LAN\")\n"
    "  --password P   the device's password (oxbrindle --password)\n"
    "  --v2           the second version of the encryption negotiation\n"
    "  --seconds N    keep the session N seconds (1 to 86400)\n"
    "  --udp          with --lab: once logged in, punch a direct UDP path to the device through the\n"
    "                 lab's ping destinations (oxlab --udp, oxbrindle --udp); prints \"udp: punched\n"
    "                 a=ADDRESS:PORT\" when a punch reached the device and \"udp: carrier switched\" when\n"
    "                 the device moved the session onto the path\n"
    "  --keys FILE    keep the partner's key pairs in FILE: made and stored there by the first run,\n"
    "                 read by the next (each run makes new ones without it)\n"
    "  --remote-support  logged in, ask for remote support instead of the message: subscribe the\n"
    "                 device's remote-support stream, send RS 1, print each RS answer (\"RS 2 1=...\")\n"
    "                 and the modules the device offers (\"modules offered: ...\"), end with RS 12\n"
    "  --screenshot FILE  with --remote-support: once the modules are started, ask the device for a\n"
    "                 screenshot (RS 48), wait until its user takes one (until N seconds have passed,\n"
    "                 with --seconds), write the PNG to FILE and print \"screenshot W x H\"\n"
    "  --wifi SSID    in remote support, before RS 12: subscribe the Wi-Fi module's add operation\n"
    "                 (RS 22 {1: 6, 2: [102]}) and add the network SSID (RS 42 {1: 102, 2: \"w1\",\n"
    "                 3: {\"MWC_SSID\": SSID}}); the device answers RS 43 and opens its install page;\n"
    "                 the session is kept N seconds (until Ctrl-C without --seconds), then ended\n"
    "  --chat TEXT    in remote support, before RS 12: subscribe the device's chat stream (22), send\n"
    "                 TEXT there (\"chat sent\") and print each chat message of the device as\n"
    "                 chat \"TEXT\" (escaped as in JSON); the session is kept N seconds (until Ctrl-C\n"
    "                 without --seconds), then ended\n"
    "  --clipboard TEXT  in remote support, before RS 12: send TEXT as the partner's clipboard (class 4\n"
    "                 type 11 on its private stream; the device puts it on its pasteboard when its\n"
    "                 user's \"ClipboardSync\" is on), print \"clipboard sent\" and each clipboard text of\n"
    "                 the device as clipboard \"TEXT\" (escaped as in JSON); the session is kept N\n"
    "                 seconds (until Ctrl-C without --seconds), then ended\n"
    "  Given together, the Wi-Fi network is added, the chat message and the clipboard text are sent\n"
    "                 and the screenshot is taken; then, with --wifi, --chat or --clipboard, the session\n"
    "                 is kept N seconds (until Ctrl-C without --seconds) while the device's chat messages\n"
    "                 and clipboard texts are printed; the files (see below) cross last, before RS 12\n"
    "  --host-meeting  instead: host a new meeting at the lab (\"meeting m123456789\": the ID a device\n"
    "                 joins with, oxbrindle --join-meeting) and admit the first device that asks to\n"
    "                 join (\"device ID asks to join\", \"answered 3\"); the admitted device gets the\n"
    "                 meeting's information and a message (\"message sent\", plain before the answer when\n"
    "                 the device makes its keys); the meeting is held N seconds (until Ctrl-C without\n"
    "                 --seconds), then left\n"
    "  --meeting-result 3|6|7  with --host-meeting: the answer to the device (3 admitted, 6 no key,\n"
    "                 7 the organizer is in the meeting already)\n"
    "  --meeting-key v1|v3  with --host-meeting: the admission carries the session's key (\"key V1 sent\",\n"
    "                 \"key V3 sent\"), which the device checks and encrypts its session with: in the first form\n"
    "                 (v1: for the device's key at the lab's master, signed with this partner's key,\n"
    "                 uploaded there) or the third (v3: for the device's machine certificate at the\n"
    "                 lab's certificate service, signed with this partner's machine key, certified\n"
    "                 there first: \"machine certificate signed\"; the device must take third-form\n"
    "                 keys). Right after the answer the message goes encrypted with the key (\"message\n"
    "                 sent encrypted\"); once the device joined its meeting (\"device joined its\n"
    "                 meeting\") it gets a plain message it refuses (\"plain message sent\") and a second\n"
    "                 one encrypted (\"second message sent encrypted\"). Without: the device makes the\n"
    "                 keys itself\n"
    "\n"
    "Exit status: 0 when logged in (with --remote-support: and the set-up ran to its end; with\n"
    "--screenshot: and the PNG written), 1 when refused, the device was not reached within 60 s, the\n"
    "set-up stopped, a file did not cross or no screenshot came, 2 for a bad command line.\n";

// A decimal number within [low, high], the whole text.
std::string PartnerHelp() {
  std::string help = kPartnerHelp;
  const std::size_t exit = help.find("\nExit status");
  return help.insert(exit, oxpartner::kFileTransferHelp);
}

std::optional<long> Number(const std::string& text, long low, long high) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<PartnerOptions> ParsePartnerOptions(const std::vector<std::string>& arguments, std::string& error) {
  PartnerOptions options;
  bool labGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> value;
    if (const std::size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const bool flag =
        name == "--help" || name == "--v2" || name == "--remote-support" || name == "--udp" || name == "--host-meeting";
    const bool takesValue =
        name == "--lab" || name == "--lan" || name == "--to" || name == "--password" || name == "--seconds" || name == "--keys" ||
        name == "--screenshot" || name == "--wifi" || name == "--chat" || name == "--clipboard" ||
        name == "--upload" || name == "--download" || name == "--meeting-result" || name == "--session-code" ||
        name == "--meeting-key";
    if (!flag && !takesValue) {
      error = (name.rfind("--", 0) == 0 ? "unknown option '" : "unexpected argument '") + name + "'";
      return std::nullopt;
    }
    if (flag && value) {
      error = "option '" + name + "' takes no value";
      return std::nullopt;
    }
    if (takesValue && !value) {
      if (i + 1 >= arguments.size()) {
        error = "option '" + name + "' needs a value";
        return std::nullopt;
      }
      value = arguments[++i];
    }
    if (oxpartner::ParseFileTransferOption(name, value.value_or(""), options.files, error)) {
      if (!error.empty()) return std::nullopt;
    } else if (name == "--help") {
      options.help = true;
    } else if (name == "--v2") {
      options.v2 = true;
    } else if (name == "--remote-support") {
      options.remoteSupport = true;
    } else if (name == "--udp") {
      options.udp = true;
    } else if (name == "--host-meeting") {
      options.hostMeeting = true;
    } else if (name == "--meeting-result") {
      if (*value != "3" && *value != "6" && *value != "7") {
        error = "--meeting-result: '" + *value + "' is none of 3, 6 and 7";
        return std::nullopt;
      }
      options.meetingResult = std::stoi(*value);
    } else if (name == "--meeting-key") {
      if (*value != "v1" && *value != "v3") {
        error = "--meeting-key: '" + *value + "' is neither v1 nor v3";
        return std::nullopt;
      }
      options.meetingKey = *value == "v1" ? 1 : 3;
    } else if (name == "--lab") {
      boost::system::error_code parseError;
      const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(*value, parseError);
      if (parseError || !address.is_loopback()) {
        error = "--lab: '" + *value + "' is no loopback address (127.x.y.z)";
        return std::nullopt;
      }
      options.lab = address.to_string();
      labGiven = true;
    } else if (name == "--lan") {
      boost::system::error_code parseError;
      const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(*value, parseError);
      if (parseError || !address.is_loopback()) {
        error = "--lan: '" + *value + "' is no loopback address (127.x.y.z)";
        return std::nullopt;
      }
      options.lan = address.to_string();
    } else if (name == "--to") {
      std::string digits;
      for (const char c : *value) {
        if (c != ' ') digits.push_back(c);
      }
      const std::optional<long> id = Number(digits, 1, 0xFFFFFFFFl);
      if (!id) {
        error = "--to: '" + *value + "' is no device ID";
        return std::nullopt;
      }
      options.device = static_cast<std::uint32_t>(*id);
    } else if (name == "--session-code") {
      const std::optional<std::int32_t> code = oxtest::peers::ReadWireSessionCode(*value);
      if (!code) {
        error = "--session-code: '" + *value + "' is no session code (s12-345-678)";
        return std::nullopt;
      }
      options.sessionCode = *value;
      options.sessionCodeNumber = *code;
    } else if (name == "--password") {
      if (value->empty()) {
        error = "--password: the password is empty";
        return std::nullopt;
      }
      options.password = *value;
    } else if (name == "--seconds") {
      const std::optional<long> seconds = Number(*value, 1, 86400);
      if (!seconds) {
        error = "--seconds: '" + *value + "' is no number of seconds from 1 to 86400";
        return std::nullopt;
      }
      options.seconds = static_cast<int>(*seconds);
    } else if (name == "--wifi") {
      if (value->empty()) {
        error = "--wifi: the network's name is empty";
        return std::nullopt;
      }
      options.wifi = *value;
    } else if (name == "--chat") {
      if (value->empty()) {
        error = "--chat: the message is empty";
        return std::nullopt;
      }
      if (oxplatform::ValidUtf8(*value) != *value) {
        error = "--chat: the message is no UTF-8 text";
        return std::nullopt;
      }
      options.chat = *value;
    } else if (name == "--clipboard") {
      if (value->empty()) {
        error = "--clipboard: the text is empty";
        return std::nullopt;
      }
      if (oxplatform::ValidUtf8(*value) != *value) {
        error = "--clipboard: the text is no UTF-8 text";
        return std::nullopt;
      }
      options.clipboard = *value;
    } else if (name == "--keys") {
      if (value->empty()) {
        error = "--keys: the file name is empty";
        return std::nullopt;
      }
      options.keys = std::filesystem::path(*value);
    } else if (name == "--screenshot") {
      if (value->empty()) {
        error = "--screenshot: the file name is empty";
        return std::nullopt;
      }
      options.screenshot = std::filesystem::path(*value);
    }
  }
  if (options.help) return options;
  if (options.hostMeeting || options.meetingResult != 3 || options.meetingKey != 0) {
    if (!labGiven || !options.hostMeeting || options.device != 0 || options.lan || options.remoteSupport ||
        options.files.Any() || options.sessionCode) {
      error = "--host-meeting needs --lab and takes --meeting-result, --meeting-key and --seconds only";
      return std::nullopt;
    }
    return options;
  }
  if (options.lan && (labGiven || options.device != 0)) {
    error = "--lan takes the place of --lab and --to";
    return std::nullopt;
  }
  if (options.lan && options.v2) {
    error = "--lan negotiates nothing: --v2 does not apply";
    return std::nullopt;
  }
  if (options.udp && options.lan) {
    error = "--udp needs --lab (the lab's ping destinations)";
    return std::nullopt;
  }
  if (options.sessionCode) {
    if (!labGiven || options.lan || options.device != 0) {
      error = "--session-code needs --lab and takes the place of --to";
      return std::nullopt;
    }
    if (!options.password) {
      error = "--session-code needs --password (the session's password)";
      return std::nullopt;
    }
    if (options.v2) {
      error = "--session-code negotiates the first version only: --v2 does not apply";
      return std::nullopt;
    }
  }
  if (options.lan) {
    options.device = ScriptedPartner::kLanDeviceId;
  } else if (!labGiven) {
    error = "--lab is needed";
    return std::nullopt;
  }
  if (options.device == 0 && !options.sessionCode) {
    error = "--to is needed";
    return std::nullopt;
  }
  if (options.screenshot && !options.remoteSupport) {
    error = "--screenshot needs --remote-support";
    return std::nullopt;
  }
  if (options.wifi && !options.remoteSupport) {
    error = "--wifi needs --remote-support";
    return std::nullopt;
  }
  if (options.chat && !options.remoteSupport) {
    error = "--chat needs --remote-support";
    return std::nullopt;
  }
  if (options.clipboard && !options.remoteSupport) {
    error = "--clipboard needs --remote-support";
    return std::nullopt;
  }
  if (options.files.Any() && !options.remoteSupport) {
    error = "--upload and --download need --remote-support";
    return std::nullopt;
  }
  return options;
}

// Waits until the device's frame of the type came through the router, or
// `until` has passed.
// What is left of the time until `limit`, at least a millisecond.
std::chrono::milliseconds Remaining(Clock::time_point limit) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()));
}

bool WaitForFrame(const ScriptedPartner& partner, std::uint16_t type, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return partner.Log()->WaitFor(
      [type](const std::vector<FrameRecord>& frames) {
        for (const FrameRecord& frame : frames) {
          if (frame.direction == FrameDirection::In && frame.Type() == type) return true;
        }
        return false;
      },
      std::max(left, std::chrono::milliseconds(0)));
}

// Polls `condition` until it holds or `until` has passed (a bound on a step
// the lab and the device take in milliseconds).
template <typename Condition>
bool WaitUntil(Clock::time_point until, Condition condition) {
  while (!condition()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Why a login did not admit the partner, in words.
std::string RefusalOf(const LoginOutcome& outcome) {
  switch (outcome.end) {
    case LoginOutcome::End::Refused: {
      std::string why = "the device refused the login";
      if (outcome.refusal) why += " (reason " + std::to_string(*outcome.refusal) + ")";
      if (outcome.blockedSeconds) why += ", blocked for " + std::to_string(*outcome.blockedSeconds) + " s";
      return why;
    }
    case LoginOutcome::End::Silent: return "the device ended the session without a verdict";
    case LoginOutcome::End::Unexpected: return "unexpected answer of the device: " + outcome.failure;
    case LoginOutcome::End::Accepted: break;
  }
  return {};
}

// The login's transport, telling when the partner has said all it has to
// say and the device's user is asked: after its session information (and,
// with a password, its proof).
class WatchedTransport : public oxtest::peers::ILoginTransport {
 public:
  WatchedTransport(std::shared_ptr<LegacyChannel> channel, bool password)
      : inner_(std::move(channel)), password_(password) {}
  bool Send(const oxhelper::BCommand& command) override {
    const bool sent = inner_.Send(command);
    // The session information (49), or the password's proof (22 = K).
    const bool last = password_ ? command.HasParam(kProofParam) : command.GetCommandType() == kSessionInformation;
    if (sent && last && !asked_.exchange(true)) Line("asking the user");
    return sent;
  }
  std::shared_ptr<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) override {
    return inner_.Receive(timeout);
  }

 private:
  oxtest::peers::LegacyLoginTransport inner_;
  const bool password_;
  std::atomic<bool> asked_{false};
};

// A remote-support command of the device in one line: "RS 2 1=02000000 ..."
// (each parameter's bytes in hex, long ones cut after 96 bytes).
std::string Describe(const oxhelper::BCommand& command) {
  std::string text = "RS " + std::to_string(command.GetCommandType());
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  const std::optional<oxtest::peers::WireBCommand> wire =
      bytes.second ? oxtest::peers::WireBCommand::Parse(bytes.second.get(), bytes.first) : std::nullopt;
  if (!wire) return text;
  constexpr std::size_t kShown = 96;
  for (const auto& [id, value] : wire->params) {
    if (id == oxtest::peers::WireBCommand::kClassParam) continue;
    text += " " + std::to_string(id) + "=";
    char hex[3];
    for (std::size_t i = 0; i < value.size() && i < kShown; ++i) {
      std::snprintf(hex, sizeof hex, "%02x", value[i]);
      text += hex;
    }
    if (value.size() > kShown) text += "...(" + std::to_string(value.size()) + " bytes)";
  }
  return text;
}

// The partner's remote-support stream, printing each command of the device
// as it comes, and the modules the device offers.
class PrintingTransport : public oxtest::peers::RsStreamTransport {
 public:
  explicit PrintingTransport(RsMeetingTransport& inner) : inner_(inner) {}
  bool Send(const oxhelper::BCommand& command) override { return inner_.Send(command); }
  std::optional<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) override {
    std::optional<oxhelper::BCommand> command = inner_.Receive(timeout);
    if (!command || command->GetCommandClass() != kRemoteSupportClass) return command;
    Line(Describe(*command));
    if (command->GetCommandType() == kModulesOffered) {
      std::string modules = "modules offered:";
      for (const std::int32_t type : command->GetParamVectorOfInt(1).second) modules += " " + std::to_string(type);
      Line(modules);
    }
    return command;
  }
  std::optional<std::int32_t> LastStreamType() const override { return inner_.LastStreamType(); }

 private:
  static constexpr std::uint8_t kRemoteSupportClass = 12;
  static constexpr std::uint8_t kModulesOffered = 4;
  RsMeetingTransport& inner_;
};

// The session is kept until the time is up, a signal comes, or the device
// ends it (the router then closes the partner's leg): true for the last.
bool KeepSession(const std::optional<int>& seconds, const std::function<bool()>& endedByDevice) {
  const std::optional<Clock::time_point> end =
      seconds ? std::optional<Clock::time_point>(Clock::now() + std::chrono::seconds(*seconds)) : std::nullopt;
  while (!g_interrupted.load()) {
    if (end && Clock::now() >= *end) return false;
    if (endedByDevice()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A JSON string of the text: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

// Started modules: the Wi-Fi module's add operation subscribed, the network
// added, the device's answer (RS 43, printed as it comes) awaited on the
// configuration stream; the failure, or empty.
std::string AddWifiNetwork(RsPartnerScript& script, RsMeetingTransport& transport, const std::string& ssid,
                           Clock::time_point limit) {
  constexpr std::int32_t kConfigurationStream = 19;
  constexpr std::int32_t kWifiModule = 6;
  constexpr std::int32_t kAdd = 102;
  if (!transport.AwaitStream(kConfigurationStream, Remaining(limit))) {
    return "the device opened no configuration stream";
  }
  transport.Subscribe(kConfigurationStream);
  const std::optional<std::vector<std::int32_t>> accepted = script.RequestProvidedFeatures(kWifiModule, {kAdd});
  if (!accepted) return script.Failure();
  if (*accepted != std::vector<std::int32_t>{kAdd}) return "the Wi-Fi module did not accept the add operation";
  using Module = RsPartnerScript::ConfigurationModule;
  if (!script.SendConfigurationOperation(Module::Wifi, {kAdd, L"w1", "{\"MWC_SSID\": " + JsonString(ssid) + "}"}) ||
      !script.AwaitConfigurationResponse(Module::Wifi)) {
    return script.Failure();
  }
  return {};
}

// Started modules: the device's chat stream subscribed, the message sent on
// the partner's own; the failure, or empty.
std::string StartChat(RsPartnerScript& script, RsMeetingTransport& transport, const std::string& text,
                      Clock::time_point limit) {
  if (!transport.AwaitStream(RsMeetingTransport::kChatStream, Remaining(limit)) ||
      !transport.Subscribe(RsMeetingTransport::kChatStream)) {
    return "the device opened no chat stream";
  }
  if (!script.SendChatMessage(oxhelper::Utf82WString(text, true))) return "the chat message could not be sent";
  Line("chat sent");
  return {};
}

// Started modules: the text sent as the partner's clipboard; the failure, or empty.
std::string SendClipboard(RsPartnerScript& script, const std::string& text) {
  if (!script.SendTransceiverClipboardText(oxhelper::Utf82WString(text, true))) {
    return "the clipboard text could not be sent";
  }
  Line("clipboard sent");
  return {};
}

// The session kept while the device's chat messages (with `chat`) and
// clipboard texts (with `clipboard`; its private stream to the partner
// subscribed once the device opened it) are printed as they come, until the
// time is up, a signal comes or the device ends the session (true for the
// last).
bool KeepPrinting(RsPartnerScript& script, RsMeetingTransport& transport, bool chat, bool clipboard,
                  const std::optional<int>& seconds, const std::function<bool()>& endedByDevice) {
  if (!chat && !clipboard) return KeepSession(seconds, endedByDevice);
  const std::optional<Clock::time_point> end =
      seconds ? std::optional<Clock::time_point>(Clock::now() + std::chrono::seconds(*seconds)) : std::nullopt;
  constexpr std::chrono::milliseconds kPoll{50};
  bool subscribed = false;
  while (!g_interrupted.load()) {
    if (end && Clock::now() >= *end) return false;
    if (endedByDevice()) return true;
    if (chat) {
      if (const std::optional<std::wstring> message = script.AwaitChatMessage(clipboard ? kPoll / 2 : kPoll)) {
        Line("chat " + JsonString(oxhelper::WString2Utf8(*message, true)));
      }
    }
    if (clipboard) {
      if (!subscribed) subscribed = transport.Subscribe(RsMeetingTransport::kPrivateStream).has_value();
      if (const std::optional<std::wstring> received =
              script.AwaitTransceiverClipboardText(chat ? kPoll / 2 : kPoll)) {
        Line("clipboard " + JsonString(oxhelper::WString2Utf8(*received, true)));
      }
    }
  }
  return false;
}

// The screenshot module's exchange: RS 48, then the device's RS 49, whose
// PNG goes to `file`. The user takes the screenshot at leisure: the wait is
// `seconds` long, else until a signal.
bool TakeScreenshot(RsPartnerScript& script, const std::filesystem::path& file, std::optional<int> seconds) {
  constexpr std::int32_t kScreenshotModule = 12;
  const std::vector<oxhelper::BCommand> started = script.ReceivedOf(kModulesStarted);
  const std::vector<std::int32_t> modules =
      started.empty() ? std::vector<std::int32_t>{} : started.back().GetParamVectorOfInt(1).second;
  if (std::find(modules.begin(), modules.end(), kScreenshotModule) == modules.end()) {
    Line("refused: the device started no screenshot module");
    return false;
  }
  if (!script.RequestScreenshot()) {
    Line("refused: the screenshot request could not be sent");
    return false;
  }
  Line("screenshot requested: take a screenshot on the device");
  const std::optional<Clock::time_point> end =
      seconds ? std::optional<Clock::time_point>(Clock::now() + std::chrono::seconds(*seconds)) : std::nullopt;
  std::optional<RsPartnerScript::Screenshot> screenshot;
  while (!screenshot && !g_interrupted.load() && (!end || Clock::now() < *end)) {
    screenshot = script.AwaitScreenshot();
  }
  if (!screenshot) {
    Line("refused: no screenshot came");
    return false;
  }
  if (screenshot->result != 1 || screenshot->png.empty()) {
    Line("refused: the device sent no screenshot (result " + std::to_string(screenshot->result) + ")");
    return false;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(screenshot->png.data()), static_cast<std::streamsize>(screenshot->png.size()));
  out.close();
  if (!out) {
    Line("refused: " + file.string() + " could not be written");
    return false;
  }
  Line("screenshot " + std::to_string(screenshot->width.value_or(0)) + " x " +
       std::to_string(screenshot->height.value_or(0)));
  return true;
}

// Logged in: the partner joins the session's meeting, hands the meeting's
// participant manager over to the device, subscribes the device's
// remote-support stream and plays its set-up up to RS 12.
int RunRemoteSupport(ScriptedPartner& partner, std::uint32_t ownId, std::uint32_t device, Clock::time_point limit,
                     const PartnerOptions& options) {
  const auto refuse = [](const std::string& why) {
    Line("refused: " + why);
    return kExitRefused;
  };
  const std::optional<oxtest::peers::partnercrypto::V1Keys> keys = partner.Keys();
  if (!keys) return refuse("the session has no keys");
  MeetingParticipant::Options meetingOptions;
  // The device's streams are enciphered with the partner's sending material.
  meetingOptions.key = keys->sending;
  // The partner is not told the device's session number; its own ID stands in.
  meetingOptions.self.session = ownId;
  // Its data (a file it uploads) goes in packets of the largest body a
  // carrier command holds, as the device sends its own unless it gives
  // other commands precedence.
  meetingOptions.maxPacket = oxtest::peers::streamcodec::kLargestMaxPacket;
  // The transport below takes what it reads out of the record (ReleaseWhatIsRead).
  meetingOptions.intake = std::make_shared<oxtest::peers::IntakeBound>(kIntakeBound);
  const std::shared_ptr<MeetingParticipant> meeting = partner.OpenMeeting(meetingOptions);
  if (!meeting) return refuse("the session's meeting could not be joined");
  meeting->Join();
  // The partner acts for the meeting's owner: until it has handed the
  // participant manager over, the device serves its own processes no
  // participant state, and so offers no stream.
  const std::optional<WireParticipant> deviceParticipant = meeting->WaitForParticipant(device, Remaining(limit));
  if (!deviceParticipant) return refuse("the device did not join the session's meeting");
  meeting->FinishManagerHandOver(*deviceParticipant);
  RsMeetingTransport transport(meeting);
  // The partner keeps no copy of what it read (files may be large).
  transport.ReleaseWhatIsRead(true);
  const std::optional<std::uint32_t> stream =
      transport.AwaitStream(RsMeetingTransport::kRemoteSupportStream, Remaining(limit));
  if (!stream) return refuse("the device opened no remote-support stream");
  transport.Subscribe(RsMeetingTransport::kRemoteSupportStream);
  Line("remote-support stream " + std::to_string(*stream) + " subscribed");

  RsPartnerScript::Options scriptOptions;
  scriptOptions.version = kRemoteSupportVersion;
  scriptOptions.flags = kRemoteSupportFlags;
  scriptOptions.self = oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(ownId),
                                                                             static_cast<std::int32_t>(ownId));
  scriptOptions.device = oxhelper::ParticipantIdentifier::FromClientAndSession(
      static_cast<std::int32_t>(deviceParticipant->client), static_cast<std::int32_t>(deviceParticipant->session));
  const bool others = options.screenshot || options.wifi || options.chat || options.clipboard;
  if (others || options.files.Any()) {
    scriptOptions.stopAfter = RsPartnerScript::Step::Confirmation;
  }
  PrintingTransport printing(transport);
  RsPartnerScript script(printing, scriptOptions);
  const bool ran = script.Run();
  if (!ran) {
    const std::string why = transport.Failure().empty() ? script.Failure() : transport.Failure();
    return refuse("remote support stopped: " + why);
  }
  // The modules in this order: the Wi-Fi network added, the chat message
  // and the clipboard text sent, the screenshot taken; then, for the user
  // to install the profile and to answer, the session kept while the
  // device's chat messages and clipboard texts are printed; the files last,
  // before the end.
  const auto stopped = [&](const std::string& failure) {
    const std::string why = transport.Failure().empty() ? failure : transport.Failure();
    // A session the device ended has nothing left to end (the teardown's
    // answer would only be waited for).
    if (!partner.LegClosed()) script.End();
    return refuse("remote support stopped: " + why);
  };
  if (options.wifi) {
    const std::string failure = AddWifiNetwork(script, transport, *options.wifi, limit);
    if (!failure.empty()) return stopped(failure);
    Line("Wi-Fi network added; keeping the session");
  }
  if (options.chat) {
    const std::string failure = StartChat(script, transport, *options.chat, limit);
    if (!failure.empty()) return stopped(failure);
  }
  if (options.clipboard) {
    const std::string failure = SendClipboard(script, *options.clipboard);
    if (!failure.empty()) return stopped(failure);
  }
  bool taken = true;
  if (options.screenshot) {
    // The module's answers come on its own stream.
    if (!transport.AwaitStream(RsMeetingTransport::kScreenshotStream, Remaining(limit)) ||
        !transport.Subscribe(RsMeetingTransport::kScreenshotStream)) {
      script.End();
      return refuse("the device opened no screenshot stream");
    }
    taken = TakeScreenshot(script, *options.screenshot, options.seconds);
  }
  if (options.wifi || options.chat || options.clipboard) {
    if (KeepPrinting(script, transport, options.chat.has_value(), options.clipboard.has_value(), options.seconds,
                     [&] { return partner.LegClosed(); })) {
      Line("session ended by the device");
      return taken ? kExitLoggedIn : kExitRefused;
    }
  }
  if (options.files.Any()) {
    const std::vector<oxhelper::BCommand> started = script.ReceivedOf(kModulesStarted);
    const std::string failure = oxpartner::TransferFiles(
        transport, options.files, started.empty() ? std::vector<std::int32_t>{} : started.back().GetParamVectorOfInt(1).second,
        kFileTransferLimit, Line, [&]() -> std::string {
          // A signal ends the session in order: the transfers still go.
          return partner.LegClosed() ? "the session ended" : std::string();
        });
    if (!failure.empty()) return stopped(failure);
  }
  if ((others || options.files.Any()) && !script.End()) {
    const std::string why = transport.Failure().empty() ? script.Failure() : transport.Failure();
    return refuse("remote support stopped: " + why);
  }
  if (!taken) return kExitRefused;
  Line("remote support ended");
  return kExitLoggedIn;
}

int RunSession(ScriptedPartner& partner, std::uint32_t ownId, const PartnerOptions& options, Clock::time_point limit,
               const std::shared_ptr<LegacyChannel>& channel);
int Encrypt(ScriptedPartner& partner, std::uint32_t ownId, const PartnerOptions& options, Clock::time_point limit);

// The device on the local network: the partner connects to it directly (it
// is tried again until the device listens, within the limit), identifies and
// asks for client 77; both ends encrypt with the LAN key block.
int RunLan(const PartnerOptions& options, std::optional<PartnerKeys> keys) {
  const Clock::time_point limit = Clock::now() + kReachLimit;
  const auto refuse = [](const std::string& why) {
    Line("refused: " + why);
    return kExitRefused;
  };
  const boost::asio::ip::address device = boost::asio::ip::make_address(*options.lan);
  // An ID of the partner's own (no master gives one on the local network).
  std::random_device random;
  const std::uint32_t ownId = 100000000u + random() % 900000000u;
  Line("partner " + oxapplication::FormatDeviceId(ownId));
  ScriptedPartner::Options partnerOptions;
  partnerOptions.ownId = ownId;
  partnerOptions.identifyFlags = kFlagsV1;
  if (keys) {
    partnerOptions.exchangeKeys = std::move(keys->exchange);
    partnerOptions.signatureKeys = std::move(keys->signature);
  }
  const auto partner = std::make_unique<ScriptedPartner>(partnerOptions);
  // The partner keeps the newest frames only (files may be large).
  partner->Log()->KeepAtMost(kKeptFrames);
  LegacyChannel::Options channelOptions;
  channelOptions.banner.clear();
  for (;;) {
    if (partner->JoinLan({device, kLanPort}, channelOptions)) break;
    if (Clock::now() >= limit) return refuse("the device at " + *options.lan + " does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!WaitForFrame(*partner, kIdentify, limit)) return refuse("the device did not answer the identify");
  Line("connected on the local network");
  const std::shared_ptr<LegacyChannel> channel = partner->OpenLegacyChannel();
  if (!channel) return refuse("the channel could not be opened");
  Line("encrypted LAN");
  return RunSession(*partner, ownId, options, limit, channel);
}

int Run(const PartnerOptions& options, std::optional<PartnerKeys> keys) {
  const Clock::time_point limit = Clock::now() + kReachLimit;
  const auto refuse = [](const std::string& why) {
    Line("refused: " + why);
    return kExitRefused;
  };
  const boost::asio::ip::address lab = boost::asio::ip::make_address(options.lab);
  // The second version's keys are checked while the lab and the router are
  // asked, not once the device waits for the handshake.
  const std::future<void> prepared =
      options.v2 ? std::async(std::launch::async, oxtest::peers::PartnerHandshakeV2::Prepare) : std::future<void>();

  // Key pairs made for this run are made while the lab is asked, each on a
  // thread of its own.
  std::future<oxtest::peers::partnercrypto::RsaPair> madeExchange;
  std::future<oxtest::peers::partnercrypto::RsaPair> madeSignature;
  if (!keys) {
    madeExchange = std::async(std::launch::async, oxtest::peers::partnercrypto::MakeRsaPair, false);
    madeSignature = std::async(std::launch::async, oxtest::peers::partnercrypto::MakeRsaPair, true);
  }
  // The registration and the device's keys at once (fetching a device's
  // keys needs no account); the partner's keys, which its route request is
  // signed with, are uploaded before the route is asked for.
  using Account = oxtest::peers::PartnerAccount;
  Account account({lab, kMasterPort}, Remaining(limit));
  const std::vector<std::optional<Account::Answer>> first =
      account.RequestAll({Account::Registration(), Account::KeyQuestion("GetPublicKey", options.device),
                          Account::KeyQuestion("GetSignatureKey", options.device)});
  const std::optional<std::uint32_t> ownId = Account::RegisteredId(first[0]);
  const std::optional<std::vector<std::uint8_t>> deviceExchange = Account::KeyIn(first[1]);
  const std::optional<std::vector<std::uint8_t>> deviceSignature = Account::KeyIn(first[2]);
  if (!ownId) return refuse("the lab's master at " + options.lab + " did not register this partner");
  Line("partner " + oxapplication::FormatDeviceId(*ownId));
  ScriptedPartner::Options partnerOptions;
  partnerOptions.ownId = *ownId;
  partnerOptions.deviceId = options.device;
  partnerOptions.version = options.v2 ? 2 : 1;
  partnerOptions.identifyFlags = options.v2 ? kFlagsV2 : kFlagsV1;
  if (!keys) keys = PartnerKeys{madeExchange.get(), madeSignature.get()};
  partnerOptions.exchangeKeys = std::move(keys->exchange);
  partnerOptions.signatureKeys = std::move(keys->signature);
  ScriptedPartner partner(partnerOptions);
  partner.Log()->KeepAtMost(kKeptFrames);
  if (!account.UploadKeys(*ownId, partner.ExchangeBlob(), partner.SignatureBlob())) {
    return refuse("the lab's master did not take this partner's keys");
  }

  const std::optional<std::string> answer = partner.RequestRouteAnswer({lab, kMasterPort});
  if (!answer) return refuse("no answer to the route request");
  const std::optional<ScriptedPartner::Route> route = ScriptedPartner::ReadRoute(*answer);
  if (!route) {
    const std::string prefix = "0@NOROUTE_";
    return refuse(answer->rfind(prefix, 0) == 0 ? "no route: " + answer->substr(prefix.size())
                                                 : "the route answer is no route: " + *answer);
  }
  Line("route through the router " + route->router);
  if (!deviceExchange || !deviceSignature || !partner.SetDeviceKeys(*deviceExchange, *deviceSignature)) {
    return refuse("the lab's master has no keys of the device");
  }
  boost::system::error_code routerError;
  const boost::asio::ip::address router = boost::asio::ip::make_address(route->router, routerError);
  if (routerError) return refuse("the route names no router address: " + route->router);
  if (!partner.JoinActive({router, kRouterPort}, *route)) {
    return refuse("the router at " + route->router + " is not there");
  }
  if (!WaitForFrame(partner, kIdentify, limit)) return refuse("the device did not join the router");
  Line("router paired");
  return Encrypt(partner, *ownId, options, limit);
}

// Negotiates the encryption with the paired device, then runs the session.
int Encrypt(ScriptedPartner& partner, std::uint32_t ownId, const PartnerOptions& options, Clock::time_point limit) {
  const auto refuse = [](const std::string& why) {
    Line("refused: " + why);
    return kExitRefused;
  };
  partner.SendRequest();
  if (!WaitUntil(limit, [&] { return partner.Keys().has_value() || partner.HandshakeFailed(); }) ||
      !partner.Keys()) {
    return refuse("the encryption was not agreed");
  }
  LegacyChannel::Options channelOptions;
  channelOptions.banner.clear();
  const std::shared_ptr<LegacyChannel> channel = partner.OpenLegacyChannel(channelOptions);
  if (!channel || !WaitForFrame(partner, kConfirmEncryption, limit)) {
    return refuse("the encryption was not confirmed");
  }
  Line(options.v2 ? "encrypted V2" : "encrypted V1");
  return RunSession(partner, ownId, options, limit, channel);
}

// The device's identify, once the router paired the partner's leg (none
// before `limit`).
std::optional<oxtest::peers::WireIdentify> DeviceIdentify(const ScriptedPartner& partner, Clock::time_point limit) {
  std::optional<oxtest::peers::WireIdentify> identify;
  partner.Log()->WaitFor(
      [&identify](const std::vector<FrameRecord>& frames) {
        for (const FrameRecord& frame : frames) {
          if (frame.direction == FrameDirection::In && frame.Type() == kIdentify) {
            identify = oxtest::peers::ReadWireIdentify(frame.body);
            return true;
          }
        }
        return false;
      },
      Remaining(limit));
  return identify;
}

// The instant-support session of a session code: the master's route for the
// code, the partner's leg on it; the device that registered the code joins
// the same route once the lab sent it the connection request, and its
// identify names it: its keys are fetched then.
int RunInstantSupport(PartnerOptions options, std::optional<PartnerKeys> keys) {
  const Clock::time_point limit = Clock::now() + kReachLimit;
  const auto refuse = [](const std::string& why) {
    Line("refused: " + why);
    return kExitRefused;
  };
  const boost::asio::ip::address lab = boost::asio::ip::make_address(options.lab);
  std::future<oxtest::peers::partnercrypto::RsaPair> madeExchange;
  std::future<oxtest::peers::partnercrypto::RsaPair> madeSignature;
  if (!keys) {
    madeExchange = std::async(std::launch::async, oxtest::peers::partnercrypto::MakeRsaPair, false);
    madeSignature = std::async(std::launch::async, oxtest::peers::partnercrypto::MakeRsaPair, true);
  }
  using Account = oxtest::peers::PartnerAccount;
  Account account({lab, kMasterPort}, Remaining(limit));
  const std::optional<std::uint32_t> ownId = Account::RegisteredId(account.RequestAll({Account::Registration()})[0]);
  if (!ownId) return refuse("the lab's master at " + options.lab + " did not register this partner");
  Line("partner " + oxapplication::FormatDeviceId(*ownId));
  ScriptedPartner::Options partnerOptions;
  partnerOptions.ownId = *ownId;
  partnerOptions.identifyFlags = kFlagsV1;
  if (!keys) keys = PartnerKeys{madeExchange.get(), madeSignature.get()};
  partnerOptions.exchangeKeys = std::move(keys->exchange);
  partnerOptions.signatureKeys = std::move(keys->signature);
  ScriptedPartner partner(partnerOptions);
  partner.Log()->KeepAtMost(kKeptFrames);
  if (!account.UploadKeys(*ownId, partner.ExchangeBlob(), partner.SignatureBlob())) {
    return refuse("the lab's master did not take this partner's keys");
  }

  const std::optional<std::string> answer = partner.RequestInstantSupportAnswer({lab, kMasterPort}, *options.sessionCode);
  if (!answer) return refuse("no answer to the session code's request");
  const std::optional<ScriptedPartner::Route> route = ScriptedPartner::ReadInstantSupportRoute(*answer);
  if (!route) {
    const std::string prefix = "0@NOROUTE_";
    return refuse(answer->rfind(prefix, 0) == 0 ? "no route: " + answer->substr(prefix.size())
                                                 : "the answer is no route: " + *answer);
  }
  Line("route through the router " + route->router);
  boost::system::error_code routerError;
  const boost::asio::ip::address router = boost::asio::ip::make_address(route->router, routerError);
  if (routerError) return refuse("the route names no router address: " + route->router);
  if (!partner.JoinInstantSupport({router, kRouterPort}, *route)) {
    return refuse("the router at " + route->router + " is not there");
  }
  const std::optional<oxtest::peers::WireIdentify> identify = DeviceIdentify(partner, limit);
  if (!identify) return refuse("the device did not join the router");
  options.device = identify->clientId;
  Line("router paired with " + oxapplication::FormatDeviceId(options.device));
  const std::vector<std::optional<Account::Answer>> deviceKeys =
      account.RequestAll({Account::KeyQuestion("GetPublicKey", options.device),
                          Account::KeyQuestion("GetSignatureKey", options.device)});
  const std::optional<std::vector<std::uint8_t>> deviceExchange = Account::KeyIn(deviceKeys[0]);
  const std::optional<std::vector<std::uint8_t>> deviceSignature = Account::KeyIn(deviceKeys[1]);
  if (!deviceExchange || !deviceSignature || !partner.SetDeviceKeys(*deviceExchange, *deviceSignature)) {
    return refuse("the lab's master has no keys of the device");
  }
  return Encrypt(partner, *ownId, options, limit);
}

// Logs in on the encrypted channel and runs the session as the options say.
int RunSession(ScriptedPartner& partner, std::uint32_t ownId, const PartnerOptions& options, Clock::time_point limit,
               const std::shared_ptr<LegacyChannel>& channel) {
  const auto refuse = [](const std::string& why) {
    Line("refused: " + why);
    return kExitRefused;
  };
  LoginScript script;
  script.receiveTimeout = Remaining(limit);
  // The partner names itself by its ID, as people read it.
  script.sessionInformation.RemoveParam(kDisplayName);
  script.sessionInformation.AddParamString(kDisplayName,
                                           oxhelper::StringToWString(oxapplication::FormatDeviceId(ownId)));
  // As supporters' programs do, it asks for the session's statistics: the
  // device reports the session to its master at the end.
  script.sessionInformation.AddParamBool(kAskForStatistics, true);
  if (options.password) {
    script.authentication = LoginScript::Authentication::InstantSupport;
    script.instantSupportIdentifier = options.sessionCode
                                          ? oxtest::peers::WireSessionCodeIdentifier(options.sessionCodeNumber)
                                          : std::to_wstring(options.device);
    script.instantSupportPassword = oxhelper::StringToWString(*options.password);
  }
  const bool password = options.password.has_value();
  std::future<LoginOutcome> login = std::async(std::launch::async, [channel, script, password] {
    WatchedTransport transport(channel, password);
    return oxtest::peers::LoginClient(transport, script).Run();
  });
  const LoginOutcome outcome = login.get();
  if (outcome.end != LoginOutcome::End::Accepted) return refuse(RefusalOf(outcome));
  // From here a signal ends the session in order: set before the line, so
  // that a signal sent as soon as the line is read finds it set.
  g_keeping.store(true);
  Line("logged in");
  // Kept while the session lasts.
  const std::unique_ptr<oxpartner::PartnerUdp> udp =
      options.udp ? std::make_unique<oxpartner::PartnerUdp>(partner, channel, options.lab, ownId, kPartnerProtocolVersion,
                                                               Line)
                  : nullptr;
  if (options.remoteSupport) {
    // On the local network the device's participant is named by its address.
    return RunRemoteSupport(partner, ownId, options.lan ? 0 : options.device, limit, options);
  }

  // One short message; its packet goes twice, so that the device, which has
  // nothing to send back, acknowledges it at once.
  oxhelper::BCommand message(kMessageType, kMessageCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  message.AddParamString(kMessageText, L"Hello from oxpartner");
  const std::uint32_t packet = channel->LastSent() + 1;
  channel->Script(packet, LegacyChannel::Fate::Repeat);
  if (channel->Send(message, kMessageClass)) {
    Line("message sent (packet " + std::to_string(packet) + ")");
    if (WaitUntil(Clock::now() + kAcknowledgeWait,
                  [&] { return channel->Unacknowledged() == 0 || g_interrupted.load() || partner.LegClosed(); }) &&
        channel->Unacknowledged() == 0) {
      Line("message acknowledged");
    }
  }

  const bool endedByDevice =
      KeepSession(options.seconds, [&] { return channel->Closed() || partner.LegClosed(); });
  Line(endedByDevice ? "session ended by the device" : "session ended");
  return kExitLoggedIn;
}

}  // namespace

int main(int argc, char** argv) {
  oxhelper::KeepOneMallocArena();
  std::string error;
  const std::optional<PartnerOptions> options =
      ParsePartnerOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    WriteAll(STDERR_FILENO, "oxpartner: " + error + " (see --help)\n");
    return kExitUsage;
  }
  if (options->help) {
    WriteAll(STDOUT_FILENO, PartnerHelp());
    return 0;
  }
  // A file that cannot be sent is refused before any session.
  if (const std::string unreadable = oxpartner::UploadUnreadable(options->files); !unreadable.empty()) {
    WriteAll(STDERR_FILENO, "oxpartner: " + unreadable + "\n");
    return kExitUsage;
  }
  std::optional<PartnerKeys> keys;
  if (options->keys) {
    keys = oxtest::peers::PartnerKeyFile(*options->keys).LoadOrMake(error);
    if (!keys) {
      WriteAll(STDERR_FILENO, "oxpartner: --keys: " + error + "\n");
      return kExitUsage;
    }
  }
  // Before the peers' threads start: they inherit the mask; a thread of its
  // own waits for the signals.
  const sigset_t signals = oxapplication::BlockTerminationSignals();
  std::thread(WatchSignals, signals).detach();
  if (options->hostMeeting) {
    g_keeping.store(true);
    return oxpartner::RunHostMeeting({options->lab, options->meetingResult, options->meetingKey, options->seconds}, Line, g_interrupted);
  }
  if (options->sessionCode) return RunInstantSupport(*options, std::move(keys));
  return options->lan ? RunLan(*options, std::move(keys)) : Run(*options, std::move(keys));
}
