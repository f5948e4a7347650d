/*
 * Opens an attempt by creating a nonce, building the challenge command around it and creating a
 * type selection that gets the same nonce. The first NextStep does this work and adds the
 * challenge to the type selection's first answer. Later calls go straight to the type selection
 * kept in m_selectType. The settings and the statistics are used without a check and must not be
 * null.
 */
#include "authentication/AuthenticationCreateChallenge_Passive.h"

#include <exception>
#include <string>

#include "core/runtime/Logging.h"
#include "encryption/crypto/RandomSource.h"
#include "platform/LittleEndian.h"

namespace oxauthentication {

namespace {

namespace param {
constexpr std::uint8_t kNonce = 0;
constexpr std::uint8_t kRemainingAttempts = 3;
constexpr std::uint8_t kSecondValue = 10;
constexpr std::uint8_t kFlag = 11;
constexpr std::uint8_t kLevel = 12;
constexpr std::uint8_t kRetryInfoType = 14;
constexpr std::uint8_t kOfferedTypes = 25;
}  // namespace param

}  // namespace

oxhelper::CByteArrayWrapper ChallengeNonceGenerator::operator()() const {
  return oxencrypt::CreateRandomByteArray(kNonceLength);
}

AuthenticationCreateChallenge_Passive::Factory AuthenticationCreateChallenge_Passive::CreateFactory(
    SelectTypeFactory selectTypeFactory, NonceGenerator nonceGenerator,
    std::shared_ptr<IAuthenticationChallengeSettings> challengeSettings,
    std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics) {
  // The captured values are copied into each attempt, so the factory can be called again after a
  // failure. The new attempt starts without a type selection and therefore creates its own nonce.
  return [selectTypeFactory = std::move(selectTypeFactory), nonceGenerator = std::move(nonceGenerator),
          challengeSettings = std::move(challengeSettings), statistics = std::move(statistics)](
             AddRetryInfoType retryInfoType, std::uint32_t remaining) -> std::shared_ptr<IAuthenticationMethodLoop> {
    return std::make_shared<AuthenticationCreateChallenge_Passive>(selectTypeFactory, nonceGenerator, challengeSettings,
                                                                   statistics, retryInfoType, remaining);
  };
}

AuthenticationCreateChallenge_Passive::AuthenticationCreateChallenge_Passive(
    SelectTypeFactory selectTypeFactory, NonceGenerator nonceGenerator,
    std::shared_ptr<IAuthenticationChallengeSettings> challengeSettings,
    std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics, AddRetryInfoType retryInfoType,
    std::uint32_t remaining)
    : m_selectTypeFactory(std::move(selectTypeFactory)),
      m_nonceGenerator(std::move(nonceGenerator)),
      m_challengeSettings(std::move(challengeSettings)),
      m_statistics(std::move(statistics)),
      m_retryInfoType(retryInfoType),
      m_remaining(remaining) {}

oxhelper::CByteArrayWrapper AuthenticationCreateChallenge_Passive::CreateNonce() const {
  // A missing generator gives the same empty nonce as one that throws, so NextStep needs a single
  // check for both.
  if (!m_nonceGenerator) return {};
  try {
    return m_nonceGenerator();
  } catch (const std::exception& e) {  // a random source without seed
    oxhelper::LogException(L"AuthenticationCreateChallenge_Passive::NextStep: nonce creation failed", e);
    return {};
  }
}

std::shared_ptr<oxhelper::BCommand> AuthenticationCreateChallenge_Passive::BuildChallenge(
    const oxhelper::CByteArrayWrapper& nonce) const {
  const std::vector<AuthenticationType> offered = m_challengeSettings->GetOfferedAuthenticationTypes();
  std::shared_ptr<oxhelper::BCommand> challenge = MakeAuthenticationCommand();
  challenge->AddParam(param::kNonce, nonce);
  if (!offered.empty()) {
    std::string words(offered.size() * 4, '\0');
    for (std::size_t i = 0; i < offered.size(); ++i) {
      // Each type fills four bytes, lowest byte first: the types 1 and 3 give 01 00 00 00 03 00 00
      // 00.
      oxplatform::PutUInt32LE(reinterpret_cast<std::uint8_t*>(words.data()) + 4 * i, offered[i]);
    }
    challenge->AddParam(param::kOfferedTypes, words.data(), words.size());
  }
  challenge->AddParamInt(param::kLevel, m_challengeSettings->GetAuthenticationLevel());
  challenge->AddParamInt(param::kSecondValue, m_challengeSettings->GetSecondValue());
  if (m_challengeSettings->GetFlag() == 1) challenge->AddParamByte(param::kFlag, 1);
  // Type 0 leaves out both fields. The loop passes 0 for the first attempt; after two failures of
  // five allowed, a nonzero type goes out with 3 remaining attempts.
  if (m_retryInfoType != 0) {
    challenge->AddParamUInt(param::kRetryInfoType, m_retryInfoType);
    challenge->AddParamUInt(param::kRemainingAttempts, m_remaining);
  }
  m_statistics->SetOfferedTypes(offered);
  // The loop calls NewTry after creating this attempt and before running it, so the two values set
  // here belong to the new try and not to the failed one.
  m_statistics->SetRemainingAttempts(m_remaining);
  m_statistics->SetRetryInfoType(m_retryInfoType);
  return challenge;
}

void AuthenticationCreateChallenge_Passive::NextStep(Command command, Callback callback) {
  // Keeps this object alive until the call returns, even if the callback releases its last other
  // owner. The object must be owned by a shared_ptr.
  const std::shared_ptr<AuthenticationCreateChallenge_Passive> self = shared_from_this();
  // The challenge has been built once the type selection exists, so a later command must not
  // create a second nonce.
  if (m_selectType) {
    const std::shared_ptr<IAuthenticationMethodLoop> selectType = m_selectType;
    selectType->NextStep(std::move(command), std::move(callback));
    return;
  }
  const oxhelper::CByteArrayWrapper nonce = CreateNonce();
  if (nonce.IsEmpty()) {
    oxhelper::LogText(
        L"AuthenticationCreateChallenge_Passive::NextStep: created nonce is empty, authentication will be canceled", 300);
    // The loop starts a new attempt only after Denied, so this Error goes on to its caller and is
    // not counted as a failure.
    callback(MakeResult(AuthenticateRetVal::Error), LoopData{true, 0});
    return;
  }
  std::shared_ptr<oxhelper::BCommand> challenge = BuildChallenge(nonce);
  // The type selection must get the nonce that the challenge carries, because the partner's
  // answers are made for that nonce.
  m_selectType = m_selectTypeFactory ? m_selectTypeFactory(nonce) : nullptr;
  if (!m_selectType) {
    oxhelper::LogText(L"AuthenticationCreateChallenge_Passive::NextStep: no type selection created", 300);
    callback(MakeResult(AuthenticateRetVal::Error), LoopData{true, 0});
    return;
  }
  const std::shared_ptr<IAuthenticationMethodLoop> selectType = m_selectType;
  // The type selection is owned by this object and may keep the callback, so a strong pointer here
  // could form a cycle. If the object is gone when the answer comes, the answer is dropped and the
  // caller's callback is not called.
  selectType->NextStep(std::move(command), [weak = weak_from_this(), challenge = std::move(challenge), callback](
                                               AuthenticateRetStructPtr result, LoopData loopData) {
    const std::shared_ptr<AuthenticationCreateChallenge_Passive> self = weak.lock();
    if (!self) return;
    // The challenge is useful only while an answer is still expected. It is placed behind the
    // commands that the type selection has already put in the result.
    if (result->value == AuthenticateRetVal::Continue) {
      result->outCommands.push_back(challenge);
    } else {
      oxhelper::LogText(L"AuthenticationCreateChallenge_Passive::NextStep: authentication finished during "
                        L"initialization, no challenge will be sent",
                        200);
    }
    callback(std::move(result), loopData);
  });
}

}  // namespace oxauthentication
