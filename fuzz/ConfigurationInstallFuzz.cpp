// The way from a partner's configuration to an installed profile: the
// partner adds Wi-Fi networks, mail and Exchange accounts (documents whose
// every value the input chooses) and whole profiles through the four
// configuration modules of a running session, and the device's browser asks
// the local install web server for profiles: as the user does, by the page
// the device opened (its port and token, "localhost" as the host), or
// without that consent (a token guessed, another host, another path). A
// model of what must happen, kept here, is compared with what does:
// - an operation is answered on the configuration stream with the result
//   the model expects (1 exactly when its module was subscribed, every
//   configuration has its required values and the session's budget takes
//   them all; an unsubscribed operation gets no answer), echoing its
//   identifier;
// - the device opens the install page only while a profile waits;
// - a profile is served only to the user's request, in the order queued,
//   each once, and nothing without a waiting profile or without consent;
// - a served profile holds each value its document named (the SSID, the
//   encryption's text, the password; the address, the account type, hosts,
//   authentications, users, passwords, ports and SSL flags; Exchange's
//   domain\user, host and SSL flag from member "5"), none it did not, and
//   the partner's organisation line; a whole profile is served byte for byte.
//
// Input: FuzzedDataProvider's choices: the modules subscribed, then steps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <json/value.h>
#include <json/writer.h>
#include <plist/plist.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/StringConversion.h"
#include "fuzz/FuzzFindings.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Application.h"
#include "platform/MainQueue.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/configuration/CEmailConfigurationModule_Server.h"
#include "remotesupport/configuration/CExchangeConfigurationModule_Server.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"
#include "remotesupport/configuration/MobileConfigurationModule_Server.h"
#include "remotesupport/configuration/WifiConfigurationModule_Server.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/remotesupport/configuration/PlistTrees.h"
#include "tests/support/ApplicationRecording.h"

namespace oxfuzz::configuration_install_fuzz {
namespace {

using oxhelper::BCommand;
using oxremotesupport::MobileConfigManager;

// Used twice: the entry point binds the install web server to it, and Fetch connects to it. The
// two must stay the same, or the connect in Fetch fails. The Host header is a separate matter and
// names localhost.
constexpr char kServerAddress[] = "127.0.69.251";
// Upper bound on the steps of one input. A step may open a connection and start a thread, so the
// cap keeps a long input affordable; a short input ends the loop earlier by running out of bytes.
constexpr int kMaxSteps = 24;
constexpr std::uint32_t kStream19 = 1901;

// The call must stay qualified: this two-argument Require hides the one of the enclosing
// namespace.
void Require(bool condition, const char* what) { oxfuzz::Require(condition, "ConfigurationInstallFuzz", what); }

// The values are array indices. All four index m_modules, while m_subscribed, kTypes, kOperations
// and kResponses hold entries for the first three alone, so kWhole has to stay last and the order
// of the others has to match those tables.
enum Kind : std::size_t { kWifi = 0, kEmail = 1, kExchange = 2, kWhole = 3 };

// A text of the document: characters a profile carries, the XML and JSON
// specials among them, and some beyond ASCII.
std::string Text(FuzzedDataProvider& in, std::size_t most) {
  static constexpr std::string_view kAscii = "abcXYZ019 .-_@\\\"<>&';:/";
  // One whole UTF-8 sequence of two, three and four bytes. They are appended as a unit, so the
  // text stays valid UTF-8 wherever it ends.
  static constexpr std::string_view kWide[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  std::string text;
  // Counts characters, not bytes: ten picks can give up to 40 bytes. Once the input is used up the
  // provider returns the lower bound, so the text is then empty.
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, most);
  for (std::size_t i = 0; i < length; ++i) {
    // The range includes its upper end. kAscii has 23 characters, so picks 0 to 22 take one of
    // them and 23, 24 and 25 take kWide[0] to kWide[2]. Another entry in kWide needs a larger
    // bound here.
    const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, kAscii.size() + 2);
    if (pick < kAscii.size()) {
      text.push_back(kAscii[pick]);
    } else {
      text += kWide[pick - kAscii.size()];
    }
  }
  return text;
}

// A text member: absent (nullopt) or a text, perhaps empty.
std::optional<std::string> TextMember(FuzzedDataProvider& in) {
  // Absent and empty are kept apart because ToJson leaves the first out and writes the second,
  // though the model expects the same result from both. An exhausted input yields 0, hence absent.
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) return std::nullopt;
  return Text(in, 10);
}

// An integer member: absent or one of the values.
template <std::size_t N>
std::optional<int> IntMember(FuzzedDataProvider& in, const int (&values)[N]) {
  // N is deduced from the table passed in, so a table can grow without a change here. Zero in a
  // table is a value that gets written to the document, unlike nullopt.
  if (in.ConsumeIntegralInRange<int>(0, 4) == 0) return std::nullopt;
  return values[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

std::optional<bool> BoolMember(FuzzedDataProvider& in) {
  // Three outcomes: 0 leaves the member out, 1 gives true, 2 gives false.
  const int pick = in.ConsumeIntegralInRange<int>(0, 2);
  if (pick == 0) return std::nullopt;
  return pick == 1;
}

// One configuration of a document, as the input chose it.
struct Configuration {
  // Keyed by the JSON member's name. A member chosen as absent still has an entry, holding
  // nullopt; ToJson skips it.
  std::map<std::string, std::optional<std::string>> texts;
  std::map<std::string, std::optional<int>> numbers;
  std::map<std::string, std::optional<bool>> flags;

  // Gives an empty string for a member that is absent, empty or not of this kind, so callers test
  // for empty and need no other case.
  std::string TextOf(const std::string& member) const {
    const auto it = texts.find(member);
    return it == texts.end() || !it->second ? std::string() : *it->second;
  }
  // Leaves the default to the caller, since it differs by member: an absent encryption, account
  // type or port counts as 0, an absent authentication as 31.
  std::optional<int> NumberOf(const std::string& member) const {
    const auto it = numbers.find(member);
    return it == numbers.end() ? std::nullopt : it->second;
  }
  // An absent flag counts as true; an explicit false is the one way to get false.
  bool FlagOf(const std::string& member) const {
    const auto it = flags.find(member);
    return it == flags.end() || !it->second || *it->second;
  }
};

// The order of the draws decides which input bytes become which member, so reordering them gives
// saved inputs another meaning. The default branch is Exchange: Configure is never called with
// kWhole.
Configuration Choose(Kind kind, FuzzedDataProvider& in) {
  // CheckProfile expects a text of its own for 21, 22 and 23; the others, like an absent member,
  // are expected as "Any".
  static constexpr int kEncryptions[] = {0, 20, 21, 22, 23, 7};
  // 0 makes the configuration incomplete, 51 is expected as IMAP, and 50 and 7 both as POP.
  static constexpr int kAccountTypes[] = {0, 50, 51, 7};
  // 0 makes the configuration incomplete. 31 and 99 have no case in AuthenticationText and are
  // expected as password authentication.
  static constexpr int kAuthentications[] = {0, 30, 31, 32, 33, 34, 99};
  // 0 stands for no port: the profile must then lack the key. 65535 is the largest port there is.
  static constexpr int kPorts[] = {0, 1, 25, 993, 65535};
  Configuration chosen;
  switch (kind) {
    case kWifi:
      chosen.texts["MWC_SSID"] = TextMember(in);
      chosen.numbers["MWC_ENCRYPTION_TYPE"] = IntMember(in, kEncryptions);
      chosen.texts["MWC_PASSWORD"] = TextMember(in);
      break;
    case kEmail:
      for (const char* member : {"MMC_ADDRESS", "MMC_IN_HOSTNAME", "MMC_OUT_HOSTNAME", "MMC_ACCOUNT_NAME",
                                 "MMC_IN_USERNAME", "MMC_IN_USERPW", "MMC_OUT_USERNAME", "MMC_OUT_USERPW"}) {
        chosen.texts[member] = TextMember(in);
      }
      chosen.numbers["MMC_ACCOUNT_TYPE"] = IntMember(in, kAccountTypes);
      chosen.numbers["MMC_IN_AUTH"] = IntMember(in, kAuthentications);
      chosen.numbers["MMC_OUT_AUTH"] = IntMember(in, kAuthentications);
      chosen.numbers["MMC_IN_PORT"] = IntMember(in, kPorts);
      chosen.numbers["MMC_OUT_PORT"] = IntMember(in, kPorts);
      chosen.flags["MMC_IN_USESSL"] = BoolMember(in);
      chosen.flags["MMC_OUT_USESSL"] = BoolMember(in);
      break;
    default:
      for (const char* member : {"MEC_EMAILADDRESS", "MEC_HOSTADDRESS", "MEC_USERNAME", "MEC_USERPW", "MEC_DOMAIN"}) {
        chosen.texts[member] = TextMember(in);
      }
      // The flag is read from member "5"; the key's name takes no part.
      chosen.flags["5"] = BoolMember(in);
      // Drawn independently of "5", so the two can disagree. A module that took its flag from here
      // would then serve a profile that fails the comparison with "5".
      chosen.flags["MEC_USESSL"] = BoolMember(in);
      break;
  }
  return chosen;
}

Json::Value ToJson(const Configuration& configuration) {
  // The explicit type matters when no member is present: a default Json::Value is null and would
  // be written as null instead of an empty object.
  Json::Value object(Json::objectValue);
  for (const auto& [member, value] : configuration.texts) {
    if (value) object[member] = *value;
  }
  for (const auto& [member, value] : configuration.numbers) {
    if (value) object[member] = *value;
  }
  for (const auto& [member, value] : configuration.flags) {
    if (value) object[member] = *value;
  }
  return object;
}

// Whether the configuration has what a profile of its kind requires.
bool Complete(Kind kind, const Configuration& c) {
  switch (kind) {
    case kWifi:
      return !c.TextOf("MWC_SSID").empty();
    case kEmail:
      // The defaults decide the missing members. Without MMC_ACCOUNT_TYPE the value is 0 and the
      // configuration is refused; without MMC_IN_AUTH it is 31 and passes, while a written 0 is
      // refused. An unlisted value such as 7 or 99 passes as well.
      return !c.TextOf("MMC_ADDRESS").empty() && c.NumberOf("MMC_ACCOUNT_TYPE").value_or(0) != 0 &&
             !c.TextOf("MMC_IN_HOSTNAME").empty() && c.NumberOf("MMC_IN_AUTH").value_or(31) != 0 &&
             !c.TextOf("MMC_OUT_HOSTNAME").empty() && c.NumberOf("MMC_OUT_AUTH").value_or(31) != 0;
    default:
      // User, password and domain are not required; CheckProfile expects their keys to be missing
      // when they are empty.
      return !c.TextOf("MEC_EMAILADDRESS").empty() && !c.TextOf("MEC_HOSTADDRESS").empty();
  }
}

// ---- Reading a served profile ----------------------------------------------

std::optional<std::string> TextAt(plist_t dictionary, const char* key) {
  // A missing key and a node of another type both give nullopt, which compares unequal to every
  // text, so callers need no separate test for presence. The node stays owned by the dictionary.
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  return oxtest::PlistStringOf(node);
}

std::optional<std::uint64_t> NumberAt(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
  std::uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return value;
}

// Three states, so that a missing flag is not taken for false. Comparing the result with true or
// false fails when the key is absent.
std::optional<bool> FlagAt(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
  std::uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

// A text that is present exactly when the document's text is not empty, and then equal to it.
void RequireOptionalText(plist_t payload, const char* key, const std::string& expected, const char* what) {
  const std::optional<std::string> served = TextAt(payload, key);
  // A key that is present with an empty text is a finding too: for an empty expectation the key
  // itself must be missing.
  Require(expected.empty() ? !served.has_value() : served == expected, what);
}

// The spellings "Email" and "EMail" both occur and are compared letter for letter, so they must
// not be made uniform. An absent member arrives as 31 and takes the default; 0 does not get here,
// because Complete refuses it.
std::string AuthenticationText(int value) {
  switch (value) {
    case 30: return "EmailAuthNone";
    case 32: return "EMailAuthCRAMMD5";
    case 33: return "EMailAuthNTLM";
    case 34: return "EMailAuthHTTPMD5";
    default: return "EmailAuthPassword";
  }
}

void RequireSameKeys(plist_t dictionary, std::vector<std::string> keys) {
  // Equal sizes together with the presence of each expected key mean that the two sets are the
  // same. This holds only while `keys` has no duplicates; a key listed twice would raise the count
  // and report a correct profile.
  Require(plist_dict_get_size(dictionary) == keys.size(), "the payload holds keys its document did not name");
  for (const std::string& key : keys) Require(plist_dict_get_item(dictionary, key.c_str()) != nullptr, key.c_str());
}

// Compares a served profile with the configuration the model kept for it. `organisation` is
// carried from call to call: empty before the first profile, then the line which later profiles of
// the run must repeat. `top` owns the whole tree, and the nodes taken from it are borrowed.
void CheckProfile(Kind kind, const Configuration& c, const std::string& bytes, std::string& organisation) {
  plist_t top = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &top);
  Require(top != nullptr && plist_get_node_type(top) == PLIST_DICT, "a served profile is no property list");
  const std::optional<std::string> served = TextAt(top, "PayloadOrganization");
  Require(served && served->starts_with("Oxbrindle KQ: "), "the profile does not name the partner");
  // The model does not know the full organisation line, just its prefix, so the first profile sets
  // it and the later ones are held to it.
  Require(organisation.empty() || *served == organisation, "the profiles of one partner name others");
  organisation = *served;
  Require(TextAt(top, "PayloadType") == std::string("Configuration") && NumberAt(top, "PayloadVersion") == 1u,
          "the profile is no configuration of version 1");
  plist_t content = plist_dict_get_item(top, "PayloadContent");
  Require(content != nullptr && plist_get_node_type(content) == PLIST_ARRAY && plist_array_get_size(content) == 1,
          "the profile holds other than one payload");
  plist_t payload = plist_array_get_item(content, 0);
  Require(plist_get_node_type(payload) == PLIST_DICT, "the payload is no dictionary");
  // Expected in a payload of any kind, and checked for presence alone. The branches below add the
  // keys their document calls for, and RequireSameKeys compares the total at the end.
  std::vector<std::string> keys = {"PayloadUUID", "PayloadVersion", "PayloadType", "PayloadIdentifier"};
  // Keeps the value check and the key list in step. A password "abc" must be served as such and
  // its key is counted; an empty one must have no key and is not counted.
  const auto optional = [&](const char* key, const std::string& expected, const char* what) {
    RequireOptionalText(payload, key, expected, what);
    if (!expected.empty()) keys.emplace_back(key);
  };
  switch (kind) {
    case kWifi: {
      const std::string ssid = c.TextOf("MWC_SSID");
      Require(TextAt(payload, "SSID_STR") == ssid, "the SSID is not the document's");
      Require(TextAt(top, "PayloadDisplayName") == ssid, "the profile is named other than its SSID");
      // A missing identifier becomes an empty text, which cannot end in ".profile." and so fails
      // as well.
      Require(TextAt(top, "PayloadIdentifier").value_or("").ends_with(".profile." + ssid),
              "the profile's identifier does not end in its SSID");
      const int encryption = c.NumberOf("MWC_ENCRYPTION_TYPE").value_or(0);
      const char* text = encryption == 21 ? "None" : encryption == 22 ? "WEP" : encryption == 23 ? "WPA" : "Any";
      Require(TextAt(payload, "EncryptionType") == std::string(text), "the encryption is not the document's");
      // No member of the document sets these two, so they are expected to be true for every
      // network.
      Require(FlagAt(payload, "HIDDEN_NETWORK") == true && FlagAt(payload, "AutoJoin") == true,
              "the network is not hidden and joined automatically");
      // Expected whatever the encryption is, so a password given with "None" must be served too.
      optional("Password", c.TextOf("MWC_PASSWORD"), "the password is not the document's");
      keys.insert(keys.end(), {"SSID_STR", "EncryptionType", "HIDDEN_NETWORK", "AutoJoin"});
      break;
    }
    case kEmail: {
      const std::string address = c.TextOf("MMC_ADDRESS");
      Require(TextAt(payload, "EmailAddress") == address, "the address is not the document's");
      Require(TextAt(top, "PayloadDisplayName") == "Email: " + address, "the profile is named other than its address");
      // The fallback 0 is not met in practice, as a configuration without an account type is never
      // queued.
      const int type = c.NumberOf("MMC_ACCOUNT_TYPE").value_or(0);
      Require(TextAt(payload, "EmailAccountType") == std::string(type == 51 ? "EmailTypeIMAP" : "EmailTypePOP"),
              "the account type is not the document's");
      Require(TextAt(payload, "IncomingMailServerHostName") == c.TextOf("MMC_IN_HOSTNAME") &&
                  TextAt(payload, "OutgoingMailServerHostName") == c.TextOf("MMC_OUT_HOSTNAME"),
              "a host is not the document's");
      Require(TextAt(payload, "IncomingMailServerAuthentication") ==
                      AuthenticationText(c.NumberOf("MMC_IN_AUTH").value_or(31)) &&
                  TextAt(payload, "OutgoingMailServerAuthentication") ==
                      AuthenticationText(c.NumberOf("MMC_OUT_AUTH").value_or(31)),
              "an authentication is not the document's");
      // Both keys must be present even when the document left the flags out; they are then
      // expected to be true.
      Require(FlagAt(payload, "IncomingMailServerUseSSL") == c.FlagOf("MMC_IN_USESSL") &&
                  FlagAt(payload, "OutgoingMailServerUseSSL") == c.FlagOf("MMC_OUT_USESSL"),
              "an SSL flag is not the document's");
      optional("EmailAccountName", c.TextOf("MMC_ACCOUNT_NAME"), "the account name is not the document's");
      optional("IncomingMailServerUsername", c.TextOf("MMC_IN_USERNAME"), "the incoming user is not the document's");
      optional("IncomingPassword", c.TextOf("MMC_IN_USERPW"), "the incoming password is not the document's");
      optional("OutgoingMailServerUsername", c.TextOf("MMC_OUT_USERNAME"), "the outgoing user is not the document's");
      optional("OutgoingPassword", c.TextOf("MMC_OUT_USERPW"), "the outgoing password is not the document's");
      for (const auto& [member, key] : {std::pair{"MMC_IN_PORT", "IncomingMailServerPortNumber"},
                                        std::pair{"MMC_OUT_PORT", "OutgoingMailServerPortNumber"}}) {
        // Absent and 0 are the same here: the key must be missing. For 993 the key must hold 993
        // and joins the expected keys.
        const int port = c.NumberOf(member).value_or(0);
        const std::optional<std::uint64_t> given = NumberAt(payload, key);
        Require(port == 0 ? !given.has_value() : given == static_cast<std::uint64_t>(port),
                "a port is not the document's");
        if (port != 0) keys.emplace_back(key);
      }
      keys.insert(keys.end(), {"EmailAddress", "EmailAccountType", "IncomingMailServerHostName",
                               "OutgoingMailServerHostName", "IncomingMailServerAuthentication",
                               "OutgoingMailServerAuthentication", "IncomingMailServerUseSSL",
                               "OutgoingMailServerUseSSL"});
      break;
    }
    default: {
      const std::string address = c.TextOf("MEC_EMAILADDRESS");
      Require(TextAt(payload, "EmailAddress") == address && TextAt(payload, "PayloadDisplayName") == address,
              "the address is not the document's");
      Require(TextAt(top, "PayloadDisplayName") == "Exchange: " + address,
              "the profile is named other than its address");
      Require(TextAt(payload, "Host") == c.TextOf("MEC_HOSTADDRESS"), "the host is not the document's");
      const std::string domain = c.TextOf("MEC_DOMAIN");
      const std::string user = c.TextOf("MEC_USERNAME");
      // The name needs both parts. Domain "abc" and user "X" give the two joined by one backslash;
      // with either part empty, no UserName key may appear.
      optional("UserName", domain.empty() || user.empty() ? std::string() : domain + "\\" + user,
               "the user is not the document's domain and user");
      optional("Password", c.TextOf("MEC_USERPW"), "the password is not the document's");
      Require(FlagAt(payload, "SSL") == c.FlagOf("5"), "the SSL flag is not the document's member 5");
      keys.insert(keys.end(), {"EmailAddress", "PayloadDisplayName", "Host", "SSL"});
      break;
    }
  }
  // Has to follow the switch, since the branches are what completes `keys`.
  RequireSameKeys(payload, keys);
  plist_free(top);
}

// ---- The device's browser ----------------------------------------------------

// What a request got: the body of a 200 answer, none when the server closed
// without an answer.
std::optional<std::string> Fetch(std::uint16_t port, const std::string& target, const std::string& host) {
  // The Host header is independent of the address connected to, which lets a caller present
  // another host to the same server.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  // The blocking socket calls run on a thread of their own, so that the main thread can keep its
  // queue running while the server works on the answer. The captured references stay valid because
  // this function waits for the result.
  auto exchange = std::async(std::launch::async, [&]() -> std::string {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    Require(fd >= 0, "no socket for the browser");
    // A guard against a hang, not a measure.
    timeval guard{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, kServerAddress, &address.sin_addr);
    Require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
            "the install web server cannot be reached");
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that would end the process. The request is short, so a partial send is reported and
    // not continued.
    Require(::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()),
            "the request cannot be sent");
    std::string answer;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    // Zero is an orderly close, which marks the end of the answer. A reset and the 60 second
    // receive timeout both give -1 and are findings, so a cut-off answer is not mistaken for a
    // complete one.
    Require(n == 0, "the server ended the connection other than in order");
    ::close(fd);
    return answer;
  });
  // Polls the future without blocking while the main queue runs. The limit is above the socket's
  // 60 seconds, so a single stalled receive ends by its own guard first.
  Require(oxplatform::RunMainQueueUntil(
              [&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              std::chrono::seconds(120)),
          "the install web server did not answer");
  const std::string answer = exchange.get();
  // What the answer's completion does (a served profile leaves the store) runs on the main queue.
  oxplatform::RunMainQueueUntilIdle();
  // Closing without a byte is how the server is expected to refuse, and it is for the caller to
  // judge. An answer with another status is not a refusal but a finding.
  if (answer.empty()) return std::nullopt;
  const std::size_t end = answer.find("\r\n\r\n");
  Require(end != std::string::npos && answer.starts_with("HTTP/1.1 200 OK\r\n"), "an answer other than 200");
  // Keeps the line break of the last header and drops the blank line. The searches below need a
  // break on both sides of a header, so they find it in the last place too. If the blank line's
  // search hit is at 4, the head is 6 characters long and the body starts at 8.
  const std::string head = answer.substr(0, end + 2);
  std::string body = answer.substr(end + 4);
  Require(head.find("\r\nContent-Type: application/x-apple-aspen-config\r\n") != std::string::npos,
          "a served answer is no profile");
  // Compared with the bytes really received, so a body that is cut short or runs on is found.
  Require(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos,
          "the answer's length is not its body's");
  return body;
}

// ---- The run ---------------------------------------------------------------

// A profile the model expects to wait in the store.
struct Waiting {
  // Decides which of the other two members counts: `whole` for kWhole, `configuration` for the
  // other kinds. The unused one stays empty.
  Kind kind;
  Configuration configuration;
  std::string whole;  // kWhole: the bytes
};

// Runs one session with the model beside it. A step sends an operation or a request, predicts the
// outcome from m_subscribed and m_waiting, compares it with the answers, opened pages and served
// bytes, and brings the model up to date. The model must change exactly when the store is expected
// to, or later steps compare against a wrong state.
class Run {
 public:
  // Brings the session up in order: running, then its stream of type 19 created and subscribed,
  // then the modules initialized and started, and last the partner's subscriptions, which need
  // started modules to process them.
  explicit Run(FuzzedDataProvider& in) : m_in(in), m_application(oxtest::ApplicationRecording::Install()) {
    m_world.Running();
    m_world.OnStrand([this] { m_world.session->CreateModuleStream(19); });
    m_world.OwnStreamSubscribed(19, kStream19);
    m_modules[kWifi] = std::make_shared<oxremotesupport::WifiConfigurationModule_Server>(3, 0, m_world.manager);
    m_modules[kEmail] = std::make_shared<oxremotesupport::CEmailConfigurationModule_Server>(3, 0, m_world.manager);
    m_modules[kExchange] =
        std::make_shared<oxremotesupport::CExchangeConfigurationModule_Server>(3, 0, m_world.manager);
    m_modules[kWhole] = std::make_shared<oxremotesupport::MobileConfigurationModule_Server>(1, 0, m_world.manager);
    for (const auto& module : m_modules) {
      m_world.OnStrand([&] {
        module->setRunState(oxremotesupport::RunState_Initialized, m_world.session);
        module->setRunState(oxremotesupport::RunState_Started, m_world.session);
      });
    }
    // The partner subscribes the add operation of the modules it chooses.
    static constexpr std::int32_t kTypes[] = {6, 7, 8};
    // Leaves out kWhole: that module gets no subscription here, and ConfigureWhole expects an
    // answer in any case. A draw of 0, also what an exhausted input gives, leaves the module
    // unsubscribed.
    for (std::size_t kind = kWifi; kind <= kExchange; ++kind) {
      m_subscribed[kind] = m_in.ConsumeIntegralInRange<int>(0, 5) != 0;
      if (!m_subscribed[kind]) continue;
      BCommand request(22);
      request.SetCommandClass(12);
      request.AddParamInt(1, kTypes[kind]);
      // The same operation number that Configure sends in parameter 1 and expects back in the
      // answer.
      request.AddParamVectorOfInt(2, {102});
      Process(kind, request);
    }
    // Skips whatever the setup sent, answers to the subscriptions included, so that the first
    // operation is compared with its own answer alone.
    m_seen = m_world.Sent().size();
  }

  ~Run() {
    // The modules are released while the session still exists, and the world is closed after that.
    // The recorder is taken out of the shared application last, so the next input does not find
    // this run's.
    for (auto& module : m_modules) module.reset();
    m_world.Close();
    oxplatform::Application::Shared().setRecorder(nullptr);
  }

  // The weights are two in six for documents, one for a whole profile, two for the user's request
  // and one for a request without consent. If the input ends within a step, its remaining draws
  // take their lowest values.
  void Step() {
    switch (m_in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
      case 1:
        Configure(static_cast<Kind>(m_in.ConsumeIntegralInRange<std::size_t>(kWifi, kExchange)));
        break;
      case 2:
        ConfigureWhole();
        break;
      case 3:
      case 4:
        UserInstalls();
        break;
      default:
        RequestWithoutConsent();
        break;
    }
    // Checked after each step, whichever it was. It shows a refused operation that stored
    // something, a served profile that stayed, and a refused request that removed one. Contents
    // are compared later, when a profile is served.
    Require(MobileConfigManager::getInstance()->Keys().size() == m_waiting.size(),
            "the store holds other profiles than the partner's operations left waiting");
  }

 private:
  void Process(std::size_t kind, const BCommand& command) {
    const auto shared = std::make_shared<BCommand>(command);
    m_world.OnStrand([&] { m_modules[kind]->ProcessCommand(shared, m_world.session); });
    // Draining before the return lets callers read the sent commands and the opened pages right
    // away.
    m_world.Drain();
  }

  // The answers sent since the last look.
  std::vector<BCommand> Answers() {
    // Moves m_seen past what it returns, so a sent command is looked at once. A late or extra
    // answer therefore shows up at the next check.
    const auto sent = m_world.Sent();
    std::vector<BCommand> answers;
    for (std::size_t i = m_seen; i < sent.size(); ++i) answers.push_back(sent[i].command);
    m_seen = sent.size();
    return answers;
  }

  // One answer of the type to the identifier with the result, or none when
  // `expected` is none.
  void CheckAnswer(std::uint8_t type, const std::wstring& identifier, std::optional<std::int32_t> expected,
                   std::int32_t operation) {
    const std::vector<BCommand> answers = Answers();
    if (!expected) {
      Require(answers.empty(), "an operation not subscribed is answered");
      return;
    }
    // Anything else sent meanwhile breaks the count of one and is a finding as well.
    Require(answers.size() == 1 && answers[0].GetCommandType() == type && answers[0].GetCommandClass() == 12,
            "an operation is not answered by exactly its response");
    Require(answers[0].GetParamString(4).second == identifier, "the answer names another identifier");
    Require(answers[0].GetParamInt(1).second == *expected, "the operation's result is not the expected one");
    // Type 56, the answer to a whole profile, is not compared for an operation; ConfigureWhole
    // passes 0 as a filler.
    if (type != 56) Require(answers[0].GetParamInt(5).second == operation, "the answer names another operation");
  }

  std::wstring Identifier() {
    // The fixed text makes repeated identifiers common, so operations with the same one follow
    // each other. The other choice may be empty or go beyond ASCII.
    const std::string text = m_in.ConsumeBool() ? std::string("id") : Text(m_in, 4);
    return oxhelper::Utf82WString(text, false);
  }

  // The partner's add operation with a document of one or more configurations.
  void Configure(Kind kind) {
    // Indexed by Kind in parallel with kResponses: Wi-Fi sends 42 and expects 43, mail 51 and 52,
    // Exchange 53 and 54.
    static constexpr std::uint8_t kOperations[] = {42, 51, 53};
    static constexpr std::uint8_t kResponses[] = {43, 52, 54};
    const bool array = m_in.ConsumeBool();
    // An array may be empty, which must be refused; a document that is a plain object holds
    // exactly one configuration.
    const std::size_t count = array ? m_in.ConsumeIntegralInRange<std::size_t>(0, 3) : 1;
    std::vector<Configuration> configurations;
    Json::Value document(array ? Json::arrayValue : Json::objectValue);
    for (std::size_t i = 0; i < count; ++i) {
      configurations.push_back(Choose(kind, m_in));
      if (array) {
        document.append(ToJson(configurations.back()));
      } else {
        document = ToJson(configurations.back());
      }
    }
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = m_in.ConsumeBool();
    const std::string text = Json::writeString(writer, document);
    const std::wstring identifier = Identifier();
    BCommand operation(kOperations[kind]);
    operation.SetCommandClass(12);
    operation.AddParamInt(1, 102);
    operation.AddParamString(2, identifier);
    operation.AddParamStringA(3, text);
    // Taken before the operation runs, so that CheckOpened counts the pages this operation opened
    // and no earlier ones.
    const std::size_t opened = m_application->Urls().size();
    Process(kind, operation);

    // An object without members is no configuration.
    if (!array && document.empty()) configurations.clear();
    // Starts from false for an empty document; the loop alone would leave it true and expect
    // success for an empty array.
    bool complete = !configurations.empty();
    for (const Configuration& c : configurations) complete = complete && Complete(kind, c);
    // All or nothing: with room for two more profiles, a document of three complete configurations
    // is expected to fail and to queue none.
    complete = complete && m_waiting.size() + configurations.size() <= MobileConfigManager::kMaxProfiles;
    CheckAnswer(kResponses[kind], identifier, m_subscribed[kind] ? std::optional<std::int32_t>(complete ? 1 : 2) : std::nullopt,
                102);
    // An unsubscribed operation leaves the store as it was, even if its document is complete.
    const bool queued = m_subscribed[kind] && complete;
    if (queued) {
      // Appended in document order, which is the order in which the profiles must be served.
      for (Configuration& c : configurations) m_waiting.push_back({kind, std::move(c), {}});
    }
    // Comes after the update of m_waiting, because CheckOpened asks whether profiles wait.
    CheckOpened(opened, queued);
  }

  // The install page is opened once for each operation that queued
  // profiles, and otherwise at most once and only while profiles wait.
  void CheckOpened(std::size_t before, bool queued) {
    const std::size_t opened = m_application->Urls().size() - before;
    Require(queued ? opened == 1 : opened <= (m_waiting.empty() ? 0u : 1u),
            "the install page is opened other than for waiting profiles");
  }

  // The partner's whole profile.
  void ConfigureWhole() {
    // Arbitrary bytes, up to 64 and possibly none. They need not form a property list, since a
    // whole profile is compared byte for byte and never parsed here.
    const std::string bytes = m_in.ConsumeRandomLengthString(64);
    const std::wstring identifier = Identifier();
    BCommand command(55);
    command.SetCommandClass(12);
    command.AddParamString(1, identifier);
    command.AddParamStringAOrEmpty(2, bytes);
    const std::size_t opened = m_application->Urls().size();
    Process(kWhole, command);
    // Independent of any subscription. Empty bytes and a full store are the two reasons for the
    // result 2.
    const bool queued = !bytes.empty() && m_waiting.size() < MobileConfigManager::kMaxProfiles;
    CheckAnswer(56, identifier, queued ? 1 : 2, 0);
    if (queued) m_waiting.push_back({kWhole, {}, bytes});
    CheckOpened(opened, queued);
  }

  // The user follows the install page the device opened and asks for the
  // next profile.
  void UserInstalls() {
    const std::vector<std::string> urls = m_application->Urls();
    if (urls.empty()) {
      // Nothing opened: the user has no page to follow.
      Require(m_waiting.empty(), "a profile waits and the install page was never opened");
      return;
    }
    // "http://localhost:PORT/TOKEN/installConfigs?done=...": the same page's "install".
    const std::string& url = urls.back();
    // The search starts at 5 to pass the colon of the scheme at index 4. With port 8080 and token
    // "ab", the next colon is at 16, so portAt is 17, pathAt 21 and pageAt 24, and the target
    // becomes /ab/install.
    const std::size_t portAt = url.find(':', 5) + 1;
    const std::size_t pathAt = url.find('/', portAt);
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(portAt, pathAt - portAt)));
    const std::size_t pageAt = url.find("/installConfigs", pathAt);
    Require(pageAt != std::string::npos, "the opened page is not the install page");
    const std::string target = url.substr(pathAt, pageAt - pathAt) + "/install";
    // Also asked when nothing waits, which is how a profile served a second time is noticed.
    const std::optional<std::string> served = Fetch(port, target, "localhost:" + std::to_string(port));
    if (m_waiting.empty()) {
      Require(!served, "a profile is served that no operation left waiting (or a second time)");
      return;
    }
    Require(served.has_value(), "a waiting profile is not served to the user");
    // The oldest entry is the one that must have been served. It leaves the model here because
    // Fetch has already let the store drop its own copy, and Step compares the two counts.
    const Waiting next = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (next.kind == kWhole) {
      Require(*served == next.whole, "a whole profile is served other than it came");
    } else {
      CheckProfile(next.kind, next.configuration, *served, m_organisation);
    }
  }

  // A request the user did not make: another host, a guessed token, another path.
  void RequestWithoutConsent() {
    // With no port there is nothing to connect to, so the step does nothing.
    const std::uint16_t port = oxremotesupport::HttpServer::InstancePort();
    if (port == 0) return;
    const std::string token = MobileConfigManager::getInstance()->Token();
    // Target and host start out as the user's own request would have them. Each case then changes
    // one of the two, so a refusal can be put down to that change.
    std::string target = "/" + token + "/install";
    std::string host = "localhost:" + std::to_string(port);
    switch (m_in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        host = "attacker.example:" + std::to_string(port);
        break;
      case 1: {
        std::string guess;
        // As long as the real token and made of hexadecimal digits, so the guess differs in value
        // and not in form.
        for (std::size_t i = 0; i < token.size(); ++i) guess.push_back("0123456789abcdef"[m_in.ConsumeIntegral<std::uint8_t>() % 16]);
        // A guess that happens to be right would be served rightly, so it is not sent. An empty
        // token ends here too.
        if (guess == token) return;
        target = "/" + guess + "/install";
        break;
      }
      case 2:
        target = "/install";
        break;
      default:
        // The token is right but a further path segment follows it, so the path as a whole must
        // match.
        target = "/" + token + "/x/install";
        break;
    }
    // A refusal must be a close without an answer, as Fetch reports other statuses itself. The
    // model is left alone, so Step also finds a profile that such a request removed from the
    // store.
    Require(!Fetch(port, target, host), "a profile is served without the user's consent");
  }

  // Shared with the entry point's loop, which stops when this provider has no bytes left.
  FuzzedDataProvider& m_in;
  oxtest::RemoteSupportSessionWorld m_world;
  const std::shared_ptr<oxtest::ApplicationRecording> m_application;
  std::array<std::shared_ptr<oxremotesupport::RSModule>, 4> m_modules;
  std::array<bool, 3> m_subscribed{};
  // The model of the store, oldest first: operations append at the back and the user's request
  // takes from the front.
  std::deque<Waiting> m_waiting;
  // Index into the world's sent commands of the first one not yet looked at.
  std::size_t m_seen = 0;
  // Empty until the first built profile is served; whole profiles neither set nor check it.
  std::string m_organisation;
};

}  // namespace
}  // namespace oxfuzz::configuration_install_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    // Done on the first input alone, since both settings belong to the process and not to a run.
    // It precedes the first Run, so the server cannot start on another address.
    static const bool once = [] {
      oxplatform::AdoptMainThread();
      // The install web server on an address of its own.
      return oxremotesupport::HttpServer::SetBindAddress(oxfuzz::configuration_install_fuzz::kServerAddress);
    }();
    (void)once;
    // Each input starts with an empty store.
    oxremotesupport::MobileConfigManager::destoryInstance();
    FuzzedDataProvider in(data, size);
    oxfuzz::configuration_install_fuzz::Run run(in);
    // The constructor has already drawn the subscriptions from the same input, so a very short one
    // may run no step at all and just start and close the session.
    for (int step = 0; step < oxfuzz::configuration_install_fuzz::kMaxSteps && in.remaining_bytes() > 0; ++step) {
      run.Step();
    }
  });
}
