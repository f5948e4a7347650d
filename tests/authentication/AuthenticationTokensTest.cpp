/*
 * Drives the token login methods through an opening step without a command and then a command
 * carrying a digest, and checks the verdict, what is left of the token and the log lines. The
 * token lives in the shared connect parameters `holder`, and the information objects work on that
 * copy, so a token used up by one method is gone for the next one on the same holder. The nonce is
 * the same throughout, which lets the expected digests be constants. Reconnect tokens also depend
 * on a clock that the tests set by hand.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <string>
#include <vector>

#include "authentication/AuthenticationDenied_Passive.h"
#include "authentication/AuthenticationLoginToken_Passive.h"
#include "authentication/AuthenticationMeetingPasswordToken_Passive.h"
#include "authentication/AuthenticationReconnectToken_Passive.h"
#include "authentication/AuthenticationTokens_Passive.h"
#include "authentication/LoginTokenInformation.h"
#include "authentication/MeetingPasswordTokenInformation.h"
#include "authentication/ReconnectTokenInformation.h"
#include "authentication/VerifyTokenDigest.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::authentication_tokens_test {

namespace {

namespace pt = boost::posix_time;

// MD5 over the nonce 00 01 ... 10 and the token's UTF-16LE text.
const std::string kLoginDigest = WireBytes("AB 4C B6 56 F8 AC 47 0E E9 CC 1D 29 D5 0D 11 59");       // "abc"
// The number is hashed as its decimal text including the sign; the last test shows that the text
// "42" does not match this digest.
const std::string kReconnectDigest = WireBytes("82 E9 CF E6 9C 40 DA 92 13 D2 E5 D5 27 8C CD 49");   // -42

// Parses the ISO basic form, with no separators inside date or time but an optional fraction, and
// counts from 1970. "19700101T000001" would give 1000000.
std::int64_t WallMicroseconds(const std::string& isoTime) {
  return (pt::from_iso_string(isoTime) - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
}

class AuthenticationTokensTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }

  // A reconnect token -42 made at 03:04:05 for partner 123, valid one hour,
  // read on a clock that stands at `now`.
  std::shared_ptr<oxshared::ReconnectTokenInformation> ReconnectToken(const std::string& now,
                                                                      const std::wstring& made = L"20240102T030405") {
    // Clock and holder are set again on each call because a check leaves 0 in the holder. A loop
    // that calls this for each case therefore starts with -42 every time.
    clock->SetWallTimeMicroseconds(WallMicroseconds(now));
    holder->SetReconnectToken(-42);
    return std::make_shared<oxshared::ReconnectTokenInformation>(holder, 123, made, pt::hours(1),
                                                                 oxhelper::MakeUtcClock(clock));
  }

  std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<oxshared::CConnectParam> holder = MakeConnectParam(1);
  LogCapture log;
};

// A token is good for one check: the holder's copy is used up by it.
TEST_F(AuthenticationTokensTest, ALoginTokenIsGoodForOneCheck) {
  holder->SetLoginToken(L"abc");
  auto information = std::make_shared<oxshared::LoginTokenInformation>(holder, 123);
  // The factory outlives both rounds and keeps the same information object, so the second method
  // finds what the first one left behind.
  const auto factory = auth::AuthenticationLoginToken_Passive::CreateFactory(information);
  for (const AuthenticateRetVal expected : {AuthenticateRetVal::Accepted, AuthenticateRetVal::Denied}) {
    // A new method with the same nonce: the digest would be right again, so the second denial can
    // only come from the missing token.
    MethodDriver driver(factory(CountingNonce()));
    EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    EXPECT_EQ(driver.Step(AuthCommand({{18, kLoginDigest}}))->value, expected);
  }
  EXPECT_TRUE(log.Contains(L"AuthenticationLoginToken_Passive: Token valid = 1", 70));
  EXPECT_TRUE(log.Contains(L"AuthenticationLoginToken_Passive: No token available", 70));
  // A used-up login token reads as an empty text, where a used-up reconnect token reads as 0.
  EXPECT_EQ(holder->GetLoginToken(), L"");

  // The meeting-password token, in parameter 1; a wrong digest uses it up too.
  holder->SetMeetingPasswordToken(L"abc");
  // Unlike the loop above, one method instance takes both commands here: the first has no
  // parameter 1, the second a wrong one.
  MethodDriver meeting(auth::AuthenticationMeetingPasswordToken_Passive::CreateFactory(
      std::make_shared<oxshared::MeetingPasswordTokenInformation>(holder, 123))(CountingNonce()));
  meeting.Step();
  EXPECT_EQ(meeting.Step(AuthCommand({{18, kLoginDigest}}))->value, AuthenticateRetVal::Denied);
  EXPECT_TRUE(log.Contains(L"AuthenticationMeeting_Passive: No token received", 70));
  // The digest came in parameter 18, which this method does not take as its own. Nothing was
  // compared, so the token is still there.
  EXPECT_EQ(holder->GetMeetingPasswordToken(), L"abc");
  // Sixteen bytes is the length of an MD5 digest, so this fails by its content and not by its
  // size.
  EXPECT_EQ(meeting.Step(AuthCommand({{1, std::string(16, 'x')}}))->value, AuthenticateRetVal::Denied);
  EXPECT_TRUE(log.Contains(L"AuthenticationMeeting_Passive: Token valid = 0", 70));
  EXPECT_EQ(holder->GetMeetingPasswordToken(), L"");
}

// The reconnect token holds from its creation to one hour later, both ends
// included, in whole seconds of the UTC clock; only for its own partner.
TEST_F(AuthenticationTokensTest, AReconnectTokenHoldsForItsPartnerWithinItsHour) {
  struct Case {
    const char* now;
    std::uint32_t partner;
    std::wstring made;
    AuthenticateRetVal value;
    // What the holder has after the check: 0 when the token was used up, -42 when the method
    // refused before taking it.
    std::int32_t tokenLeft;
    bool unreadableTime;
  };
  // The clock is cut to whole seconds but the creation time keeps its fraction. 04:04:05.9 counts
  // as 04:04:05, exactly one hour after 03:04:05, and passes; 04:04:06 is too late. Made at
  // 03:04:05.5, the token is not yet valid at 03:04:05 but is at 03:04:06. A comma or a point may
  // start the fraction. Partner 456 is refused with the token untouched, while a wrong or
  // unreadable time still uses it up.
  const Case cases[] = {
      {"20240102T040405.900000", 123, L"20240102T030405", AuthenticateRetVal::Accepted, 0, false},
      {"20240102T040406", 123, L"20240102T030405", AuthenticateRetVal::Denied, 0, false},
      {"20240102T030404", 123, L"20240102T030405", AuthenticateRetVal::Denied, 0, false},
      {"20240102T030405", 123, L"20240102T030405,5", AuthenticateRetVal::Denied, 0, false},
      {"20240102T030406", 123, L"20240102T030405.5", AuthenticateRetVal::Accepted, 0, false},
      {"20240102T030405", 456, L"20240102T030405", AuthenticateRetVal::Denied, -42, false},
      {"20240102T030405", 123, L"2024-01-02 03:04:05", AuthenticateRetVal::Denied, 0, true},
      {"20240102T030405", 123, L"20240230T030405", AuthenticateRetVal::Denied, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // Without this, a line logged for an earlier case would break the checks below that expect a
    // line to be absent.
    log.Clear();
    // The information always belongs to partner 123; only the partner given to the factory varies,
    // which is how the mismatch case arises.
    MethodDriver driver(
        auth::AuthenticationReconnectToken_Passive::CreateFactory(ReconnectToken(c.now, c.made), c.partner)(CountingNonce()));
    EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    EXPECT_EQ(driver.Step(AuthCommand({{16, kReconnectDigest}}))->value, c.value);
    EXPECT_EQ(holder->GetReconnectToken(), c.tokenLeft);
    // Comparing with a bool checks both directions: the line must appear for partner 456 and must
    // not appear for 123.
    EXPECT_EQ(log.Contains(L"AuthenticationReconnectToken_Passive: SenderID mismatch", 70), c.partner != 123);
    EXPECT_EQ(log.Contains(L"ReconnectTokenInformation::ReconnectTokenInformation: Invalid token time: " + c.made, 100),
              c.unreadableTime);
    if (c.unreadableTime) {
      EXPECT_TRUE(log.Contains(L"tokenCreationTime = not-a-date-time", 70));
    }
  }
  // The half second set on the clock is missing from `now` in the expected line, which shows the
  // cut to whole seconds directly.
  log.Clear();
  MethodDriver driver(
      auth::AuthenticationReconnectToken_Passive::CreateFactory(ReconnectToken("20240102T040405.5"), 123)(CountingNonce()));
  driver.Step();
  EXPECT_EQ(driver.Step(AuthCommand({{16, kReconnectDigest}}))->value, AuthenticateRetVal::Accepted);
  EXPECT_TRUE(log.Contains(L"AuthenticationReconnectToken_Passive: Token valid = 1, tokenCreationTime = 2024-Jan-02 "
                           L"03:04:05, tokenValidityDuration = 01:00:00, now = 2024-Jan-02 04:04:05",
                           70));
}

// Both digests: the reconnect token first, then the login token; either
// alone runs its own method; neither reads no token. The composite decides
// once.
TEST_F(AuthenticationTokensTest, TheCompositeTriesTheReconnectTokenThenTheLoginToken) {
  // The two `Left` fields show which tokens were tried: a value still in place means that its
  // method never took the token.
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::string>> params;
    AuthenticateRetVal value;
    std::int32_t reconnectLeft;
    const wchar_t* loginLeft;
  };
  const std::string wrong(16, 'w');
  // In the first case the wrong reconnect digest costs the reconnect token although the login then
  // succeeds. In the second the login token survives, because its wrong digest is never looked at.
  const Case cases[] = {
      {"reconnect wrong, login right", {{16, wrong}, {18, kLoginDigest}}, AuthenticateRetVal::Accepted, 0, L""},
      {"reconnect right", {{16, kReconnectDigest}, {18, wrong}}, AuthenticateRetVal::Accepted, 0, L"abc"},
      {"login only", {{18, kLoginDigest}}, AuthenticateRetVal::Accepted, -42, L""},
      {"reconnect only, wrong", {{16, wrong}}, AuthenticateRetVal::Denied, 0, L"abc"},
      {"neither", {{13, "x"}}, AuthenticateRetVal::Denied, -42, L"abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto statistics = std::make_shared<RecordingStatistics>();
    // Set again for each case since an accepted login empties it; the reconnect token is renewed
    // by ReconnectToken below.
    holder->SetLoginToken(L"abc");
    // The login factory is the first argument and the reconnect factory the second, the reverse of
    // the order in which they are tried. 03:30:00 lies inside the token's hour, so time plays no
    // part in these cases.
    const auto factory = auth::AuthenticationTokens_Passive::CreateFactory(
        auth::AuthenticationLoginToken_Passive::CreateFactory(std::make_shared<oxshared::LoginTokenInformation>(holder, 123)),
        auth::AuthenticationReconnectToken_Passive::CreateFactory(ReconnectToken("20240102T033000"), 123), statistics);
    MethodDriver driver(factory(CountingNonce()));
    EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    EXPECT_EQ(driver.Step(AuthCommand(c.params))->value, c.value);
    EXPECT_EQ(holder->GetReconnectToken(), c.reconnectLeft);
    EXPECT_EQ(holder->GetLoginToken(), c.loginLeft);
    // Exactly one statistics call is expected, the same for accepted and denied logins.
    EXPECT_EQ(statistics->Calls(), std::vector<std::string>{"SetPasswordKind 0"});
    log.Clear();
    // The same command once more is denied even where it was accepted before, and the log was
    // cleared so that the line must come from this call.
    EXPECT_EQ(driver.Step(AuthCommand(c.params))->value, AuthenticateRetVal::Denied);
    EXPECT_TRUE(log.Contains(L"AuthenticationTokens_Passive::Denied: Denied call, invalid call.", 300));
    // One callback for each of the three steps: the opening, the verdict and the refused repeat.
    EXPECT_EQ(driver.Callbacks(), 3);
  }
  // Started with a command, and without a reconnect token: the login server
  // passes the denied method then.
  const auto factory = auth::AuthenticationTokens_Passive::CreateFactory(
      auth::AuthenticationLoginToken_Passive::CreateFactory(std::make_shared<oxshared::LoginTokenInformation>(holder, 123)),
      [](const oxhelper::CByteArrayWrapper&) { return auth::AuthenticationDenied_Passive::CreateFactory()(); },
      std::make_shared<RecordingStatistics>());
  // The first step already carries a command, so the composite denies at its start without trying
  // the digest.
  EXPECT_EQ(MethodDriver(factory(CountingNonce())).Step(AuthCommand({{18, kLoginDigest}}))->value, AuthenticateRetVal::Denied);
  EXPECT_TRUE(log.Contains(L"AuthenticationTokens_Passive::Initialize: Init called with BCommand", 300));
  // With both digests present the denied method answers the reconnect part, and the composite
  // still goes on to the login token.
  holder->SetLoginToken(L"abc");
  MethodDriver driver(factory(CountingNonce()));
  driver.Step();
  EXPECT_EQ(driver.Step(AuthCommand({{16, kReconnectDigest}, {18, kLoginDigest}}))->value, AuthenticateRetVal::Accepted);
}

// The digest: MD5 of the first bytes and then the second.
TEST_F(AuthenticationTokensTest, TheDigestIsMd5OfTheNonceAndTheToken) {
  EXPECT_TRUE(auth::VerifyTokenDigest(CountingNonce(), oxshared::TokenTextBytes(L"-42"), Bytes(kReconnectDigest)));
  EXPECT_FALSE(auth::VerifyTokenDigest(CountingNonce(), oxshared::TokenTextBytes(L"42"), Bytes(kReconnectDigest)));
  // A digest cut to 15 bytes is refused although those bytes are right; a matching beginning is
  // not enough.
  EXPECT_FALSE(auth::VerifyTokenDigest(CountingNonce(), oxshared::TokenTextBytes(L"abc"),
                                       Bytes(kLoginDigest.substr(0, 15))));
  // The literal is split because "\04" would be read as one octal escape, and the length 6 is
  // given because the text contains zero bytes.
  EXPECT_EQ(Str(oxshared::TokenTextBytes(L"-42")), std::string("-\0" "4\0" "2\0", 6));
}

}  // namespace

}  // namespace oxtest::authentication_tokens_test
