/*
 * Checks a nearby partner's shared secret and, when it matches, leaves the decision to the user.
 * NextStep first invites the partner's command, then passes it to Check, which returns either the
 * log line of a refusal or null, and null leads on to AskUser. No progress is kept between steps,
 * so each command is checked from the start.
 */
#include "authentication/AuthenticationNearby_Passive.h"

#include "authentication/UserConfirmationStep.h"
#include "authentication/VerifyTokenDigest.h"
#include "core/runtime/Logging.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kAuthenticationDataParam = 27;
constexpr std::uint8_t kNearbyDataClass = 16;
constexpr std::uint8_t kNearbyDataType = 7;
constexpr std::uint8_t kRequestStateParam = 1;
constexpr std::uint8_t kSecretParam = 2;
constexpr std::int32_t kNearbyRejectReason = 4;

// The raw bytes in the platform's wchar_t width: with 2-byte characters, a text of 3 gives 6
// bytes. Both sides of the comparison go through here, so their widths agree.
oxhelper::CByteArrayWrapper TextBytes(const std::wstring& text) {
  return oxhelper::CByteArrayWrapper(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

}  // namespace

MethodFactory AuthenticationNearby_Passive::CreateFactory(const std::wstring& sharedSecret,
                                                          std::shared_ptr<IUserConfirmationHandler> confirmationHandler) {
  return [sharedSecret, confirmationHandler = std::move(confirmationHandler)]() -> std::shared_ptr<IAuthenticationMethodNew> {
    return std::make_shared<AuthenticationNearby_Passive>(sharedSecret, confirmationHandler);
  };
}

AuthenticationNearby_Passive::AuthenticationNearby_Passive(std::wstring sharedSecret,
                                                           std::shared_ptr<IUserConfirmationHandler> confirmationHandler)
    : m_sharedSecret(std::move(sharedSecret)), m_confirmationHandler(std::move(confirmationHandler)) {}

void AuthenticationNearby_Passive::NextStep(Command command, Callback callback) {
  // Without a command there is nothing to check yet; Continue lets the partner send its data.
  if (!command) {
    callback(MakeResult(AuthenticateRetVal::Continue));
    return;
  }
  if (const wchar_t* refusal = Check(*command)) {
    oxhelper::LogText(refusal, 200);
    callback(DeniedWithReason(kNearbyRejectReason));
    return;
  }
  AskUser(m_confirmationHandler, L"AuthenticationNearby_Passive::NextStep", kNearbyRejectReason, std::move(callback));
}

const wchar_t* AuthenticationNearby_Passive::Check(const oxhelper::BCommand& command) const {
  const oxhelper::CByteArrayWrapper data = command.GetParamByteArrayWrapper(kAuthenticationDataParam);
  if (data.IsEmpty()) return L"AuthenticationNearby_Passive::NextStep: BCommand has no authentication data parameter";
  oxhelper::BCommand inner;
  // The class and type are read only after the parse has succeeded.
  if (!inner.DeserializeComplete(data) ||
      inner.GetCommandClass() != kNearbyDataClass || inner.GetCommandType() != kNearbyDataType) {
    return L"AuthenticationNearby_Passive::NextStep: authentication data is of wrong type";
  }
  const auto [stateSize, state] = inner.GetParamUInt(kRequestStateParam);
  // The size must be exactly 4, so a state sent in another width is refused whatever its value.
  if (stateSize != 4 || state == 0) return L"AuthenticationNearby_Passive::NextStep: request state is zero or missing";
  const auto [secretSize, secret] = inner.GetParamString(kSecretParam);
  // Refused before the comparison: if the configured secret were empty, an empty one would
  // otherwise match it.
  if (secretSize == 0 || secret.empty()) {
    return L"AuthenticationNearby_Passive::NextStep: shared secret is empty or missing";
  }
  // The length first, then the characters in constant time.
  if (secret.size() != m_sharedSecret.size() || !ConstantTimeEqual(TextBytes(secret), TextBytes(m_sharedSecret))) {
    return L"AuthenticationNearby_Passive::NextStep: shared secrets didn't match";
  }
  return nullptr;
}

}  // namespace oxauthentication
