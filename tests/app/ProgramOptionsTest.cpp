/*
 * Pins how a command line becomes a ProgramOptions value and how such choices land in the client's
 * settings. The parser tests hand ParseProgramOptions argument lists without a program name and
 * get back either options or an error text, so the good cases assert the options first and print
 * the error when they are missing. The settings test bypasses the parser: it calls the Use
 * functions one after another on a single settings object, so its expectations depend on the order
 * of those calls.
 */
#include "app/ProgramOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "tests/peers/master/NetworkSettingsFixture.h"

namespace oxtest::program_options_test {

namespace {

using oxapplication::ParseProgramOptions;
using oxapplication::ProgramOptions;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = oxnetwork::MachineSettingsKeys;

// The ASSERT lines guard the dereferences below them, since reading an empty optional is
// undefined. A failed one also leaves the whole test, so the blocks after it do not run.
TEST(ProgramOptions, GoodCommandLines) {
  {
    // An empty list is a good command line, and this block pins the defaults it yields.
    const auto parsed = ParseProgramOptions({});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_FALSE(parsed.options->once);
    EXPECT_EQ(parsed.options->timeoutSeconds, ProgramOptions::kDefaultTimeoutSeconds);
    EXPECT_FALSE(parsed.options->home);
    EXPECT_TRUE(parsed.options->screens);
    // Port 0 stands for no port asked for. It cannot be confused with a user's choice, because
    // --screens-port refuses 0.
    EXPECT_EQ(parsed.options->screensPort, 0);
    EXPECT_FALSE(parsed.options->password);
    EXPECT_FALSE(parsed.options->profileServer);
    const auto profiles = ParseProgramOptions({"--profile-server", "127.0.69.1"});
    ASSERT_TRUE(profiles.options) << profiles.error;
    EXPECT_EQ(*profiles.options->profileServer, "127.0.69.1");
    // One list element is one argument, so the blank in the password needs no quoting and must
    // survive.
    const auto password = ParseProgramOptions({"--password", "s3 cret"});
    ASSERT_TRUE(password.options) << password.error;
    EXPECT_EQ(*password.options->password, "s3 cret");
    EXPECT_FALSE(parsed.options->openUrl);
    // The URL holds '=' and '&' of its own and must come back whole, not cut at the '=' as in the
    // --name=value spelling.
    const auto url = ParseProgramOptions({"--open-url", "oxsqcustomer1://instantsupport?sid=s12-345-678&a=b"});
    ASSERT_TRUE(url.options) << url.error;
    EXPECT_EQ(*url.options->openUrl, "oxsqcustomer1://instantsupport?sid=s12-345-678&a=b");
  }
  {
    const auto headless = ParseProgramOptions({"--no-screens"});
    ASSERT_TRUE(headless.options) << headless.error;
    EXPECT_FALSE(headless.options->screens);
    const auto fixed = ParseProgramOptions({"--screens-port=8123"});
    ASSERT_TRUE(fixed.options) << fixed.error;
    EXPECT_TRUE(fixed.options->screens);
    EXPECT_EQ(fixed.options->screensPort, 8123);
  }
  {
    // Mixes both spellings of a value with flags that take none. The --timeout is accepted because
    // --once is also there; on its own it is an error. Unlike --lab and --master, --lab and --lan
    // may stand together.
    const auto parsed = ParseProgramOptions(
        {"--home", "/tmp/h", "--lab=127.0.59.38", "--once", "--timeout", "7", "--verbose", "--lan", "127.0.59.40",
         "--udp"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(*parsed.options->home, "/tmp/h");
    EXPECT_EQ(*parsed.options->lab, "127.0.59.38");
    EXPECT_EQ(*parsed.options->lan, "127.0.59.40");
    EXPECT_TRUE(parsed.options->once);
    EXPECT_EQ(parsed.options->timeoutSeconds, 7);
    EXPECT_TRUE(parsed.options->verbose);
    EXPECT_TRUE(parsed.options->udp);
  }
  {
    const auto fast = ParseProgramOptions({"--http", "fast", "--proxy", "ann:s3:cret@127.0.80.1:8080"});
    ASSERT_TRUE(fast.options) << fast.error;
    EXPECT_EQ(fast.options->httpFast, std::optional<bool>(true));
    ASSERT_TRUE(fast.options->proxy);
    EXPECT_EQ(fast.options->proxy->user, "ann");
    EXPECT_EQ(fast.options->proxy->password, "s3:cret");
    EXPECT_EQ(fast.options->proxy->hostPort, "127.0.80.1:8080");
    const auto plain = ParseProgramOptions({"--http=plain"});
    ASSERT_TRUE(plain.options) << plain.error;
    // An unset optional does not equal one that holds false, so this shows that plain was chosen,
    // not just that fast was absent.
    EXPECT_EQ(plain.options->httpFast, std::optional<bool>(false));
  }
  {
    const auto meeting =
        ParseProgramOptions({"--join-meeting", "m123456789", "--meeting-password=p w", "--meeting-password-retry", "q"});
    ASSERT_TRUE(meeting.options) << meeting.error;
    ASSERT_TRUE(meeting.options->meeting);
    EXPECT_EQ(meeting.options->meeting->id, "m123456789");
    EXPECT_EQ(meeting.options->meeting->password, std::optional<std::string>("p w"));
    EXPECT_EQ(meeting.options->meeting->retryPassword, std::optional<std::string>("q"));
    const auto open = ParseProgramOptions({"--join-meeting", "m1"});
    // The && matters: the meeting is looked at only once the options are known to be there.
    ASSERT_TRUE(open.options && open.options->meeting) << open.error;
    // A meeting without a password keeps an unset optional, while an empty password on the command
    // line is an error.
    EXPECT_FALSE(open.options->meeting->password);
    EXPECT_FALSE(ParseProgramOptions({}).options->meeting);
  }
  struct MasterCase {
    std::string text;
    std::string host;
    std::uint16_t port;
  };
  // Without a port the master gets 5938. Brackets set an IPv6 host apart from its port and are
  // dropped, so "[::1]:443" gives "::1" and 443. A bare "fe80::1" is all host: its last colon must
  // not be taken as the start of port 1.
  for (const MasterCase& c : std::vector<MasterCase>{{"master.example", "master.example", 5938},
                                                     {"master.example:443", "master.example", 443},
                                                     {"10.1.2.3:5938", "10.1.2.3", 5938},
                                                     {"[::1]:443", "::1", 443},
                                                     {"fe80::1", "fe80::1", 5938}}) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseProgramOptions({"--master", c.text});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->master->host, c.host);
    EXPECT_EQ(parsed.options->master->port, c.port);
  }
}

// Every bad command line gets one line that names what is wrong.
TEST(ProgramOptions, BadCommandLinesNameTheirFault) {
  // The second member is only a part of the expected error, so the wording around it can change
  // without breaking a row.
  struct BadCase {
    std::vector<std::string> arguments;
    std::string named;
  };
  // Each row should have one fault only. That is why the bad --timeout values come with --once:
  // without it, the missing --once would be a second fault. Numeric rows sit at or past the
  // limits, such as 0 and 65536 for a port.
  const std::vector<BadCase> cases = {
      {{"--bogus"}, "'--bogus'"},
      {{"--bogus=1"}, "'--bogus'"},
      {{"stray"}, "'stray'"},
      // An argument's control characters are escaped: the error stays one line.
      {{"--x\ny"}, "'--x\\x0ay'"},
      {{"--home"}, "'--home' needs a value"},
      {{"--home="}, "--home"},
      {{"--once=yes"}, "'--once' takes no value"},
      {{"--lab", "10.0.0.1"}, "'10.0.0.1' is no loopback address"},
      {{"--lab", "127.0.0.256"}, "'127.0.0.256'"},
      {{"--lan", "192.168.1.5"}, "--lan: '192.168.1.5' is no loopback address"},
      {{"--lan"}, "'--lan' needs a value"},
      {{"--master", ""}, "names no host"},
      {{"--master", "host:80"}, "port '80'"},
      {{"--master", "host:"}, "port ''"},
      {{"--master", "host:99999"}, "port '99999'"},
      {{"--master", "[::1"}, "no closing ']'"},
      {{"--timeout", "0", "--once"}, "'0'"},
      {{"--timeout", "5s", "--once"}, "'5s'"},
      {{"--timeout", "5"}, "--timeout needs --once"},
      {{"--screens-port", "0"}, "'0' is no port"},
      {{"--screens-port", "65536"}, "'65536'"},
      {{"--screens-port"}, "needs a value"},
      {{"--no-screens=1"}, "takes no value"},
      {{"--password"}, "needs a value"},
      {{"--password="}, "the password is empty"},
      {{"--open-url"}, "needs a value"},
      {{"--open-url="}, "the URL is empty"},
      {{"--no-screens", "--screens-port", "80"}, "exclude each other"},
      {{"--lab", "127.0.0.2", "--master", "m.example"}, "--lab and --master exclude each other"},
      {{"--profile-server", "10.0.0.1"}, "--profile-server: '10.0.0.1' is no loopback address"},
      {{"--profile-server", "localhost"}, "'localhost' is no loopback address"},
      {{"--profile-server=127.0.0.1:8080"}, "'127.0.0.1:8080'"},
      {{"--profile-server"}, "needs a value"},
      {{"--http", "slow"}, "--http: 'slow' is neither plain nor fast"},
      {{"--http"}, "needs a value"},
      {{"--proxy", "127.0.0.1:8080"}, "is not USER:PASSWORD@HOST:PORT"},
      {{"--proxy", ":pw@127.0.0.1:8080"}, "is not USER:PASSWORD@HOST:PORT"},
      {{"--proxy", "ann@127.0.0.1:8080"}, "is not USER:PASSWORD@HOST:PORT"},
      {{"--proxy", "ann:pw@127.0.0.1"}, "'127.0.0.1' is not HOST:PORT"},
      {{"--proxy", "ann:pw@127.0.0.1:0"}, "is not HOST:PORT"},
      {{"--proxy", "ann:pw@:8080"}, "is not HOST:PORT"},
      {{"--join-meeting"}, "'--join-meeting' needs a value"},
      {{"--join-meeting", "m 1"}, "--join-meeting: the meeting's ID is empty or has blanks"},
      {{"--join-meeting", "m1", "--meeting-password="}, "--meeting-password: the password is empty"},
      {{"--meeting-password", "p"}, "--meeting-password needs --join-meeting"},
      {{"--join-meeting", "m1", "--meeting-password-retry", "q"}, "--meeting-password-retry needs --meeting-password"},
  };
  for (const BadCase& c : cases) {
    // Needs at least one argument in every row, as front() of an empty vector is undefined.
    SCOPED_TRACE(c.arguments.front());
    const auto parsed = ParseProgramOptions(c.arguments);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
    // The row with "--x\ny" puts this to the test: its line break must come out as the four
    // characters \x0a.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

TEST(ProgramOptions, LabAndMasterSettings) {
  networksettings::PublishedMachineSettings machine;
  const auto settings = machine.Load();
  oxapplication::UseLab(*settings, "127.0.59.38");
  EXPECT_TRUE(settings->GetBool(GK::Uses_CustomServer));
  EXPECT_EQ(settings->GetString(GK::Gatewayname), L"127.0.59.38");
  EXPECT_TRUE(settings->GetBool(GK::UseTestMasterKeys));
  EXPECT_EQ(settings->GetInt(MK::AllowedConnectionProtocols), 8);
  EXPECT_EQ(settings->GetInt(MK::ConnectionProtocol), 8);
  // Checked before UseUdp so that the change to true below is known to come from that call.
  EXPECT_FALSE(settings->GetBool(CK::useUDP));
  // --udp: direct UDP paths to partners, also at the lab.
  oxapplication::UseUdp(*settings);
  EXPECT_TRUE(settings->GetBool(CK::useUDP));
  // The lab's router may offer a UDP path (oxlab --udp-to-router).
  EXPECT_TRUE(settings->GetBool(CK::UDPToRouter));
  EXPECT_FALSE(settings->GetBool(CK::General_DirectLAN));
  // The local network's option after the lab's switches direct sessions on again.
  oxapplication::UseLan(*settings);
  EXPECT_TRUE(settings->GetBool(CK::General_DirectLAN));

  // A master on 443 takes the protocol of that port.
  oxapplication::UseMaster(*settings, {"master.example", 443});
  // The parser refuses --lab together with --master, but here the master's values must replace
  // those the lab left: the host name, and protocol 4 instead of 8.
  EXPECT_EQ(settings->GetString(GK::Gatewayname), L"master.example");
  EXPECT_EQ(settings->GetInt(MK::AllowedConnectionProtocols), 4);
  EXPECT_EQ(settings->GetInt(MK::ConnectionProtocol), 4);

  // Only HTTP: fast first, or plain alone.
  oxapplication::UseHttpOnly(*settings, true);
  // Fast allows both protocols, 2 + 1 = 3, and starts with 2.
  EXPECT_EQ(settings->GetInt(MK::ForceUseHttp), 1);
  EXPECT_EQ(settings->GetInt(MK::AllowedConnectionProtocols), 3);
  EXPECT_EQ(settings->GetInt(MK::ConnectionProtocol), 2);
  // The second call must undo the first completely: the allowed value falls from 3 to 1, with
  // nothing of fast left over.
  oxapplication::UseHttpOnly(*settings, false);
  EXPECT_EQ(settings->GetInt(MK::ForceUseHttp), 2);
  EXPECT_EQ(settings->GetInt(MK::AllowedConnectionProtocols), 1);
  EXPECT_EQ(settings->GetInt(MK::ConnectionProtocol), 1);

  // The proxy's host and port stay together in one setting, while user and password each get their
  // own.
  oxapplication::UseProxy(*settings, {"ann", "s3cret", "127.0.80.1:8080"});
  EXPECT_EQ(settings->GetInt(GK::Proxy_Type), 2);
  EXPECT_EQ(settings->GetString(GK::Proxy_IP), L"127.0.80.1:8080");
  EXPECT_EQ(settings->GetString(GK::ProxyUsername), L"ann");
  EXPECT_EQ(settings->GetString(CK::ProxyPasswordAES), L"s3cret");
}

}  // namespace

}  // namespace oxtest::program_options_test
