/*
 * Checks how configuration documents sent by a partner become values the profile builders can use.
 * A document is first split by ReadConfigurationDocument into JSON configurations, and a parser
 * for mail, Exchange or Wi-Fi then reads single members through its getters. Tables drive the
 * tests of both steps: each row gives an input, the expected result and whether an Error line,
 * level 300, has to appear. In both steps bad input ends in a fallback value or an empty list plus
 * a log line, not in an exception that reaches the caller.
 */
#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "remotesupport/configuration/CEmailConfigurationParser.h"
#include "remotesupport/configuration/CExchangeConfigurationParser.h"
#include "remotesupport/configuration/CWifiConfigurationParser.h"
#include "remotesupport/configuration/ConfigurationDocument.h"
#include "tests/remotesupport/configuration/JsonOf.h"
#include "tests/support/LogCapture.h"

namespace oxtest::configuration_parser_test {

namespace {

using namespace oxremotesupport;

// The three overloads turn every getter result into one string type, so getters with different
// return types fit one table. Texts are put in quotes, which keeps an empty text visible and the
// text "12" apart from the number 12.
std::string Show(const std::wstring& text) { return "\"" + oxhelper::WStringToString(text) + "\""; }
std::string Show(std::int32_t value) { return std::to_string(value); }
std::string Show(bool value) { return value ? "true" : "false"; }

// Wraps a getter of any parser into a function from a configuration to its shown result. Parser
// and Result are deduced from the member pointer, and a new parser is built for each call, so rows
// share no state.
template <typename Parser, typename Result>
std::function<std::string(const Json::Value&)> Read(Result (Parser::*getter)() const) {
  return [getter](const Json::Value& configuration) { return Show((Parser(configuration).*getter)()); };
}

// One getter over one configuration: its result, and the Error line it logs
// (none when empty).
struct GetterCase {
  std::string configuration;
  std::function<std::string(const Json::Value&)> read;
  std::string expected;
  // Compared as a part of the line, so the reason that follows "failed: " is left open.
  std::wstring logged;
};

TEST(ConfigurationParsers, GettersGiveNullAndFailureValuesAndLogFailures) {
  using Wifi = CWifiConfigurationParser;
  using Email = CEmailConfigurationParser;
  using Exchange = CExchangeConfigurationParser;
  // A missing member and a null give the same default without a log line, while a value of the
  // wrong type gives the failure value with one. The two values can differ: the encryption is 0
  // when missing and -1 when unreadable. A 0 that is present stays 0 and is not replaced by the
  // default 31. Among the ports, 70000 converts and then fails the range check, while 1e12 does
  // not fit an integer and fails in the conversion, hence the different lines.
  const std::vector<GetterCase> cases = {
      {R"({"MMC_IN_AUTH": 0})", Read(&Email::GetAuthenticationIncoming), "0", L""},
      {R"({})", Read(&Email::GetAuthenticationIncoming), "31", L""},
      {R"({"MMC_IN_AUTH": null})", Read(&Email::GetAuthenticationIncoming), "31", L""},
      {R"({"MMC_OUT_AUTH": "x"})", Read(&Email::GetAuthenticationOutgoing), "31",
       L"CEmailConfigurationParser::GetAuthenticationOutgoing failed: "},
      {R"({"MMC_IN_USESSL": false})", Read(&Email::GetUseSSLIncoming), "false", L""},
      {R"({})", Read(&Email::GetUseSSLIncoming), "true", L""},
      {R"({"MMC_OUT_USESSL": "no"})", Read(&Email::GetUseSSLOutgoing), "true",
       L"CEmailConfigurationParser::GetUseSSLOutgoing failed: "},
      {R"({"MWC_ENCRYPTION_TYPE": "x"})", Read(&Wifi::GetEncryption), "-1",
       L"CWifiConfigurationParser::GetEncryption failed: "},
      {R"({})", Read(&Wifi::GetEncryption), "0", L""},
      {R"({"MMC_ACCOUNT_TYPE": [51]})", Read(&Email::GetAccountType), "0",
       L"CEmailConfigurationParser::GetAccountType failed: "},
      // Numbers convert as the JSON library converts them: truncated, and a
      // boolean read as a text is its name.
      {R"({"MMC_IN_PORT": 993.7})", Read(&Email::GetPortIncoming), "993", L""},
      {R"({"MMC_IN_PORT": 65535})", Read(&Email::GetPortIncoming), "65535", L""},
      {R"({"MWC_SSID": true})", Read(&Wifi::GetSSID), "\"true\"", L""},
      {R"({"MWC_SSID": 12})", Read(&Wifi::GetSSID), "\"12\"", L""},
      {R"({"MWC_SSID": {"a": 1}})", Read(&Wifi::GetSSID), "\"\"", L"CWifiConfigurationParser::GetSSID failed: "},
      {R"({"MWC_PASSWORD": null})", Read(&Wifi::GetPassword), "\"\"", L""},
      {R"({"MMC_ADDRESS": null})", Read(&Email::GetEmailAddress), "\"\"", L""},
      {R"({"MEC_USERPW": ["p"]})", Read(&Exchange::GetUserPw), "\"\"",
       L"CExchangeConfigurationParser::GetUserPw failed: "},
      // Ports outside 1 to 65535 are no port, with a line of their own.
      {R"({"MMC_IN_PORT": 70000})", Read(&Email::GetPortIncoming), "0",
       L"CEmailConfigurationParser::GetPortIncoming: port 70000 out of range"},
      {R"({"MMC_OUT_PORT": -1})", Read(&Email::GetPortOutgoing), "0",
       L"CEmailConfigurationParser::GetPortOutgoing: port -1 out of range"},
      {R"({"MMC_OUT_PORT": 1e12})", Read(&Email::GetPortOutgoing), "0",
       L"CEmailConfigurationParser::GetPortOutgoing failed: "},
      // The Exchange use-SSL flag is the member "5", not its key name.
      {R"({"MEC_USESSL": false})", Read(&Exchange::GetUseSSL), "true", L""},
      {R"({"5": false})", Read(&Exchange::GetUseSSL), "false", L""},
      {R"({"5": "off"})", Read(&Exchange::GetUseSSL), "true", L"CExchangeConfigurationParser::GetUseSSL failed: "},
  };
  for (const GetterCase& c : cases) {
    // A capture for each row, so a line logged by one row cannot satisfy or spoil the next.
    LogCapture log;
    EXPECT_EQ(c.read(JsonOf(c.configuration)), c.expected) << c.configuration;
    if (c.logged.empty()) {
      // Only Error lines are ruled out here; a row may log at other levels.
      for (const auto& [level, text] : log.Lines()) {
        EXPECT_NE(level, 300) << c.configuration << " logged " << oxhelper::WStringToString(text);
      }
    } else {
      EXPECT_TRUE(log.Contains(c.logged, 300)) << c.configuration;
    }
  }
}

// Incoming and outgoing members carry different texts and numbers, so a getter that reads its
// neighbour's member shows up. The numbers also differ from the defaults, and the SSL flags are
// false because a missing flag would read as true.
TEST(ConfigurationParsers, EachGetterReadsItsOwnMember) {
  const Json::Value mail = JsonOf(R"({"MMC_ACCOUNT_TYPE": 51, "MMC_ADDRESS": "ann@x.org", "MMC_ACCOUNT_NAME": "Ann",
      "MMC_IN_AUTH": 32, "MMC_IN_HOSTNAME": "in.x.org", "MMC_IN_USERNAME": "ann-in", "MMC_IN_USERPW": "pw-in",
      "MMC_IN_PORT": 993, "MMC_IN_USESSL": false, "MMC_OUT_AUTH": 33, "MMC_OUT_HOSTNAME": "out.x.org",
      "MMC_OUT_USERNAME": "ann-out", "MMC_OUT_USERPW": "pw-out", "MMC_OUT_PORT": 587, "MMC_OUT_USESSL": false})");
  const CEmailConfigurationParser email(mail);
  EXPECT_EQ(email.GetAccountType(), 51);
  EXPECT_EQ(email.GetEmailAddress(), L"ann@x.org");
  EXPECT_EQ(email.GetAccountName(), L"Ann");
  EXPECT_EQ(email.GetAuthenticationIncoming(), 32);
  EXPECT_EQ(email.GetHostNameIncoming(), L"in.x.org");
  EXPECT_EQ(email.GetUserNameIncoming(), L"ann-in");
  EXPECT_EQ(email.GetUserPwIncoming(), L"pw-in");
  EXPECT_EQ(email.GetPortIncoming(), 993);
  EXPECT_FALSE(email.GetUseSSLIncoming());
  EXPECT_EQ(email.GetAuthenticationOutgoing(), 33);
  EXPECT_EQ(email.GetHostNameOutgoing(), L"out.x.org");
  EXPECT_EQ(email.GetUserNameOutgoing(), L"ann-out");
  EXPECT_EQ(email.GetUserPwOutgoing(), L"pw-out");
  EXPECT_EQ(email.GetPortOutgoing(), 587);
  EXPECT_FALSE(email.GetUseSSLOutgoing());

  // The use-SSL flag is left out here, as its odd member name has rows of its own in the table
  // above.
  const CExchangeConfigurationParser exchange(JsonOf(R"({"MEC_EMAILADDRESS": "ann@x.org",
      "MEC_HOSTADDRESS": "mail.x.org", "MEC_USERNAME": "ann", "MEC_USERPW": "pw", "MEC_DOMAIN": "CORP"})"));
  EXPECT_EQ(exchange.GetEmailAddress(), L"ann@x.org");
  EXPECT_EQ(exchange.GetHostAddress(), L"mail.x.org");
  EXPECT_EQ(exchange.GetUserName(), L"ann");
  EXPECT_EQ(exchange.GetUserPw(), L"pw");
  EXPECT_EQ(exchange.GetDomain(), L"CORP");

  const CWifiConfigurationParser wifi(JsonOf(R"({"MWC_SSID": "Lab", "MWC_ENCRYPTION_TYPE": 23, "MWC_PASSWORD": "pw"})"));
  EXPECT_EQ(wifi.GetSSID(), L"Lab");
  EXPECT_EQ(wifi.GetEncryption(), 23);
  EXPECT_EQ(wifi.GetPassword(), L"pw");
}

// The conversion to a wide text would end at a U+0000; the getter keeps the
// whole text, so that the profile builder sees the character and refuses it.
TEST(ConfigurationParsers, ATextKeepsWhatFollowsAZeroCharacter) {
  const CWifiConfigurationParser wifi(JsonOf(R"({"MWC_SSID": "ab\u0000cd", "MWC_PASSWORD": "\u00fc\u0000"})"));
  // The length is given because a plain literal would end at the zero character: "ab", the zero
  // and "cd" make 5.
  EXPECT_EQ(wifi.GetSSID(), std::wstring(L"ab\0cd", 5));
  EXPECT_EQ(wifi.GetPassword(), std::wstring(L"\u00fc\0", 2));
  // Zero characters at the very end are kept too, and not trimmed as terminators.
  EXPECT_EQ(ConfigurationTextToWide(std::string("a\0\0", 3)), std::wstring(L"a\0\0", 3));
  // A byte sequence that is not UTF-8 gives an empty text as a whole; the valid "a" before the bad
  // byte is not kept.
  EXPECT_EQ(ConfigurationTextToWide("a\xff"), L"");  // no UTF-8
}

struct DocumentCase {
  std::wstring document;
  // An entry that is not an object is listed as an empty string, so it still counts in the length
  // and the order.
  std::vector<std::string> ssids;  // of the configurations, in order
  // Whether the Error line is expected. It tells an unreadable document from a readable one that
  // holds no configurations, since both give an empty list.
  bool unreadable;
};

TEST(ConfigurationDocuments, AreReadWholeOrNotAtAll) {
  const std::wstring deep(1000, L'[');
  // Every bracket is closed, so this text is well-formed and only its depth can make the reader
  // refuse it. The one before is never closed.
  const std::wstring deeper = std::wstring(2000, L'[') + std::wstring(2000, L']');
  // Scalars and null at the top level are readable but hold no configuration, whereas inside an
  // array they count as entries. An empty document is no error, but one of blanks alone is.
  // Comments may stand before and after the value; anything else behind it rejects the whole
  // document, including the part that was read well. The row with a zero character is built with a
  // length, so the character and the "x" behind it belong to the document.
  const std::vector<DocumentCase> cases = {
      {LR"([{"MWC_SSID": "A"}, {"MWC_SSID": "B"}])", {"A", "B"}, false},
      {LR"({"MWC_SSID": "A"})", {"A"}, false},
      {LR"([{"MWC_SSID": "A"}, null, 7])", {"A", "", ""}, false},
      {L"[]", {}, false},
      {L"{}", {}, false},
      {L"", {}, false},
      {L"42", {}, false},
      {L"\"Lab\"", {}, false},
      {L"null", {}, false},
      {LR"(/* from the partner */ {"MWC_SSID": "A"} // one network)", {"A"}, false},
      {L"[{\"MWC_SSID\": \"A\"}] /* end */\n", {"A"}, false},
      // Broken off after the first members: the password would be lost.
      {LR"({"MWC_SSID":"Lab","MWC_PASSWORD":"p)", {}, true},
      {LR"([{"MWC_SSID":"A"}, {"MWC_SSID":)", {}, true},
      {deep, {}, true},
      {deeper, {}, true},
      // The reader stops after the first value; what follows is no comment.
      {LR"({"MWC_SSID": "A"} {"MWC_SSID": "B"})", {}, true},
      {LR"([{"MWC_SSID": "A"}], [{"MWC_SSID": "B"}])", {}, true},
      {LR"({"MWC_SSID": "A"} /* open)", {}, true},
      {std::wstring(L"{\"MWC_SSID\": \"A\"}\0x", 20), {}, true},
      {L"   ", {}, true},
  };
  for (const DocumentCase& c : cases) {
    LogCapture log;
    // The second argument names the kind of configuration and becomes the start of the log line
    // checked below.
    const std::vector<Json::Value> configurations = ReadConfigurationDocument(c.document, L"Wifi");
    std::vector<std::string> ssids;
    for (const Json::Value& configuration : configurations) {
      // Indexing by a member name is valid only on an object, and the entries null and 7 are none.
      ssids.push_back(configuration.isObject() ? configuration["MWC_SSID"].asString() : "");
    }
    // Cut to 60 characters, so a failure does not print thousands of brackets; shorter documents
    // are shown whole.
    const std::string shown = oxhelper::WStringToString(c.document.substr(0, 60));
    EXPECT_EQ(ssids, c.ssids) << shown;
    // Compares in both directions: the line has to appear for an unreadable document and must be
    // absent for a readable one.
    EXPECT_EQ(log.Contains(L"Wifi configuration: document not readable", 300), c.unreadable) << shown;
  }
}

}  // namespace

}  // namespace oxtest::configuration_parser_test
