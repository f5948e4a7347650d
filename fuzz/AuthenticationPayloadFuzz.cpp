// Feeds partner bytes to the accepting side's payload readers and to the
// methods of the password login, nearby access and the public key, as the
// login drives them. The secrets (the passwords behind the verifiers, the
// login token, the nearby secret, the manager's key and the challenge) come
// from the random source, never from the input: every step must answer
// exactly once, no exception may leave, and nothing is accepted.
//
// Input: one byte that chooses the target, then
//   0: the bytes as parameter 27, read as a public-key payload and handed to
//      nearby access (the user confirms at once);
//   1, 2, 3: commands for the token-or-password method, nearby access or the
//      public key, one after the other, each a parameter count byte, then per
//      parameter its id byte, a length byte and that many bytes; at most 16.
#include "authentication/AuthenticationControlPassword_Passive.h"
#include "authentication/AuthenticationLoginToken_Passive.h"
#include "authentication/AuthenticationNearby_Passive.h"
#include "authentication/AuthenticationPasswordList_Passive.h"
#include "authentication/AuthenticationPasswordLogin_Passive.h"
#include "authentication/AuthenticationPasswordTry_Passive.h"
#include "authentication/AuthenticationPublicKey.h"
#include "authentication/AuthenticationPublicKey_Passive.h"
#include "authentication/AuthenticationTokenOrPassword_Passive.h"
#include "authentication/AuthenticationTokens_Passive.h"
#include "authentication/AuthenticationDenied_Passive.h"
#include "authentication/AuthenticationInfoStatisticsServer.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "authentication/IPasswordAccess.h"
#include "authentication/LoginTokenInformation.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SRP.h"
#include "fuzz/AuthenticationFuzzSupport.h"
#include "fuzz/FuzzSupport.h"
#include "network/session/CConnectParam.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxfuzz::authentication_payload_fuzz {

namespace {

namespace auth = oxauthentication;
using auth::AuthenticateRetVal;

constexpr std::size_t kMaxCommands = 16;

class Passwords : public auth::IPasswordAccess {
 public:
  explicit Passwords(const std::wstring& identifier)
      : dynamic_(RandomPasswordVerifier(identifier)),
        fixed_{RandomPasswordVerifier(identifier), RandomPasswordVerifier(identifier)} {}
  std::optional<auth::SRPPasswordVerifier> GetDynamicPassword() const override { return dynamic_; }
  std::vector<auth::SRPPasswordVerifier> GetFixedPasswords() const override { return fixed_; }
  std::optional<auth::SRPPasswordVerifier> GetPredefinedPassword() const override { return std::nullopt; }

 private:
  auth::SRPPasswordVerifier dynamic_;
  std::vector<auth::SRPPasswordVerifier> fixed_;
};

class Confirming : public auth::IUserConfirmationHandler {
 public:
  void Run(Callback callback) override { callback(Result::Confirmed); }
  void Cancel() override {}
};

// What stays the same for every input; the passwords, the nearby secret and
// the private key are forgotten at once.
struct Secrets {
  std::wstring identifier = L"fuzz-identifier";
  std::shared_ptr<Passwords> passwords = std::make_shared<Passwords>(identifier);
  std::wstring nearbySecret = RandomHexText(32);  // 64 characters
  std::shared_ptr<oxencrypt::CryptoKey> managerKey = MakeManagerKey();

  static std::shared_ptr<oxencrypt::CryptoKey> MakeManagerKey() {
    oxencrypt::RandomSource random;
    const oxencrypt::CryptoKeyRSA pair(false, random);
    return std::make_shared<oxencrypt::CryptoKeyRSA>(pair.ExportPublicKey(), random);
  }
};

std::shared_ptr<auth::IAuthenticationMethodNew> TokenOrPassword(const Secrets& secrets) {
  auto statistics = std::make_shared<oxshared::AuthenticationInfoStatisticsServer>();
  auto connection = oxshared::CConnectParam::CreateWithPartner(L"", 1, nullptr, 0);
  connection->SetLoginToken(RandomHexText(16));
  const auto single =
      auth::AuthenticationPasswordTry_Passive::CreateFactory(auth::CAuthenticationSRP_Passive::CreateFactory(), secrets.identifier);
  const auto password = auth::AuthenticationPasswordLogin_Passive::CreateFactory(
      single, single, auth::AuthenticationPasswordList_Passive::CreateFactory(single, statistics),
      auth::AuthenticationControlPassword_Passive::CreateFactory(secrets.identifier, {}), secrets.passwords, statistics);
  const auto tokens = auth::AuthenticationTokens_Passive::CreateFactory(
      auth::AuthenticationLoginToken_Passive::CreateFactory(std::make_shared<oxshared::LoginTokenInformation>(connection, 7)),
      [](const oxhelper::CByteArrayWrapper&) { return auth::AuthenticationDenied_Passive::CreateFactory()(); }, statistics);
  return auth::AuthenticationTokenOrPassword_Passive::CreateFactory(tokens, password)(oxencrypt::CreateRandomByteArray(17));
}

std::shared_ptr<auth::IAuthenticationMethodNew> PublicKey(const Secrets& secrets) {
  const std::shared_ptr<oxencrypt::CryptoKey> key = secrets.managerKey;
  return auth::AuthenticationPublicKey_Passive::CreateFactory(
      1, 2, 3, 4, [key](const boost::uuids::uuid&, auth::AuthenticationPublicKey_Passive::LookupContinuation continuation) {
        continuation({0, key});
      })(oxhelper::CByteArrayWrapper());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static const Secrets secrets;
  if (size == 0) return 0;
  const std::uint8_t target = data[0] % 4;
  const std::uint8_t* position = data + 1;
  const std::uint8_t* end = data + size;
  if (target == 0) {
    std::shared_ptr<oxhelper::BCommand> command = auth::MakeAuthenticationCommand();
    if (position != end) command->AddParam(27, position, static_cast<std::size_t>(end - position));
    try {
      (void)auth::AuthenticationPublicKey::GetPayload(command);
    } catch (...) {
      std::abort();
    }
    auth::AuthenticationNearby_Passive nearby(secrets.nearbySecret, std::make_shared<Confirming>());
    StepWithoutAcceptance(nearby, command);
    return 0;
  }
  std::shared_ptr<auth::IAuthenticationMethodNew> method;
  if (target == 1) {
    method = TokenOrPassword(secrets);
  } else if (target == 2) {
    method = auth::AuthenticationNearby_Passive::CreateFactory(secrets.nearbySecret, std::make_shared<Confirming>())();
  } else {
    method = PublicKey(secrets);
  }
  StepWithoutAcceptance(*method, nullptr);
  for (std::size_t step = 0; step < kMaxCommands; ++step) {
    const std::shared_ptr<oxhelper::BCommand> command = NextAuthenticationCommand(position, end);
    if (!command) break;
    StepWithoutAcceptance(*method, command);
  }
  return 0;
}

}  // namespace oxfuzz::authentication_payload_fuzz
