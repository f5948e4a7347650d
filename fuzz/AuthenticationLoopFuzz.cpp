// Feeds sequences of authentication commands (type 5, class 4) to the
// accepting side's attempt loop as the login drives it, over the methods a
// partner can reach: SRP, the control password, the login, reconnect and
// meeting-password tokens, the token composite and the denied method, with
// the real fallback selector and statistics collector. The secrets (the
// passwords behind the verifiers, the tokens) and the nonces come from the
// random source, never from the input, so no input can know them: every step
// must answer exactly once, no exception may leave, and nothing is accepted.
//
// Input: commands one after the other, each a parameter count byte, then per
// parameter its id byte, a length byte and that many bytes. At most 16
// commands; the first step is always the empty command that starts the loop.
#include "authentication/AuthenticationControlPassword_Passive.h"
#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationDenied_Passive.h"
#include "authentication/AuthenticationFallbackTypeSelector.h"
#include "authentication/AuthenticationInfoStatisticsServer.h"
#include "authentication/AuthenticationLoginToken_Passive.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationMeetingPasswordToken_Passive.h"
#include "authentication/AuthenticationReconnectToken_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "authentication/AuthenticationTokens_Passive.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "authentication/ControlPasswordDecryptor.h"
#include "authentication/LoginTokenInformation.h"
#include "authentication/MeetingPasswordTokenInformation.h"
#include "authentication/ReconnectTokenInformation.h"
#include "core/runtime/CEvent.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SRP.h"
#include "fuzz/AuthenticationFuzzSupport.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/SourceTree.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace oxfuzz::authentication_loop_fuzz {

namespace {

namespace auth = oxauthentication;
using auth::AuthenticateRetVal;

constexpr std::size_t kMaxCommands = 16;

// What stays the same for every input: the verifiers (their passwords are
// forgotten at once) and the control password's key blob of the tests.
struct Secrets {
  std::wstring identifier = L"fuzz-identifier";
  auth::SRPPasswordVerifier sessionPassword = RandomPasswordVerifier(identifier);
  std::vector<auth::SRPPasswordVerifier> fixedPasswords{RandomPasswordVerifier(identifier),
                                                        RandomPasswordVerifier(identifier)};
  oxhelper::CByteArrayWrapper keyBlob = ReadKeyBlob();

  static oxhelper::CByteArrayWrapper ReadKeyBlob() {
    std::ifstream in(oxtest::SourceDir() / "tests" / "authentication" / "data" / "control_password_key.blob",
                     std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.empty() ? oxhelper::CByteArrayWrapper() : oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
  }
};

// Five attempts, none failed before.
class Attempts : public auth::IBlockConnectionInformation {
 public:
  std::uint32_t GetFailedAttempts() const override { return failed_; }
  void AddFailedAttempt() override { ++failed_; }
  std::uint32_t GetMaxAttempts() const override { return 5; }
  std::uint32_t GetBlockCount() const override { return 0; }
  void Block() override {}
  boost::posix_time::time_duration GetRemainingBlockTime() const override { return boost::posix_time::not_a_date_time; }
  void Release() override {}

 private:
  std::uint32_t failed_ = 0;
};

class FixedSettings : public auth::IAuthenticationChallengeSettings {
 public:
  std::vector<auth::AuthenticationType> GetOfferedAuthenticationTypes() const override { return {1, 2, 3, 4, 5, 7, 8}; }
  std::int32_t GetAuthenticationLevel() const override { return 5; }
  std::int32_t GetSecondValue() const override { return 0; }
  std::int32_t GetFlag() const override { return 0; }
};

std::shared_ptr<auth::IAuthenticationMethodNew> BuildLoop(const Secrets& secrets,
                                                          const std::shared_ptr<oxshared::CConnectParam>& connection) {
  using Select = auth::AuthenticationSelectType_Passive;
  auto statistics = std::make_shared<oxshared::AuthenticationInfoStatisticsServer>();
  constexpr std::uint32_t kPartner = 1234;
  auto loginToken = auth::AuthenticationLoginToken_Passive::CreateFactory(
      std::make_shared<oxshared::LoginTokenInformation>(connection, kPartner));
  auto reconnectToken = auth::AuthenticationReconnectToken_Passive::CreateFactory(
      std::make_shared<oxshared::ReconnectTokenInformation>(
          connection, kPartner,
          boost::posix_time::to_iso_wstring(boost::posix_time::second_clock::universal_time()),
          boost::posix_time::hours(1), nullptr),
      kPartner);
  const auth::SRPPasswordVerifier session = secrets.sessionPassword;
  const auto srp = [session](const oxhelper::CByteArrayWrapper&) -> std::shared_ptr<auth::IAuthenticationMethodNew> {
    return auth::CAuthenticationSRP_Passive::CreateFactory(session)();
  };
  const auto controlFactory = auth::AuthenticationControlPassword_Passive::CreateFactory(
      secrets.identifier, auth::ControlPasswordDecryptor(secrets.keyBlob));
  const std::vector<auth::SRPPasswordVerifier> fixed = secrets.fixedPasswords;
  const auto control = [controlFactory, fixed](const oxhelper::CByteArrayWrapper&) { return controlFactory(fixed); };
  const auto denied = [](const oxhelper::CByteArrayWrapper&) { return auth::AuthenticationDenied_Passive::CreateFactory()(); };

  Select::TypeTable table;
  table[1] = {srp, 0, 3, false};
  table[2] = {control, 0, 3, false};
  table[3] = {auth::AuthenticationMeetingPasswordToken_Passive::CreateFactory(
                  std::make_shared<oxshared::MeetingPasswordTokenInformation>(connection, kPartner)),
              0, 3, false};
  table[4] = {auth::AuthenticationTokens_Passive::CreateFactory(loginToken, reconnectToken, statistics), 0, 3, false};
  table[5] = {loginToken, 0, 3, false};
  table[6] = {denied, 0, 3, false};
  table[7] = {srp, 0, 4, true, true};
  table[8] = {control, 1, 0, true};
  auto challengeSettings = std::make_shared<FixedSettings>();
  auto select = Select::CreateFactory(table, oxshared::AuthenticationFallbackTypeSelector(connection), statistics);
  auto challenge = auth::AuthenticationCreateChallenge_Passive::CreateFactory(select, auth::ChallengeNonceGenerator(),
                                                                              challengeSettings, statistics);
  return auth::AuthenticationLoop_Passive::CreateFactory(challenge, std::make_shared<Attempts>(), statistics)();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static const Secrets secrets;
  auto connection = oxshared::CConnectParam::CreateWithPartner(L"", 1, nullptr, 0);
  connection->SetLoginToken(RandomHexText());
  connection->SetMeetingPasswordToken(RandomHexText());
  std::int32_t reconnect = 0;
  while (reconnect == 0) {
    const oxhelper::CByteArrayWrapper bytes = oxencrypt::CreateRandomByteArray(4);
    std::memcpy(&reconnect, bytes.GetBuffer().get(), sizeof reconnect);
  }
  connection->SetReconnectToken(reconnect);
  std::shared_ptr<auth::IAuthenticationMethodNew> loop = BuildLoop(secrets, connection);

  const std::uint8_t* end = data + size;
  std::shared_ptr<oxhelper::BCommand> command;
  for (std::size_t step = 0; step <= kMaxCommands; ++step) {
    if (step > 0 && !(command = NextAuthenticationCommand(data, end))) break;
    StepWithoutAcceptance(*loop, command);
  }
  return 0;
}

}  // namespace oxfuzz::authentication_loop_fuzz
