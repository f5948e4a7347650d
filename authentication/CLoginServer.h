#pragma once
// The accepting login: version banner, session information, the admission
// checks, the authentication (the user's confirmation, the instant-support
// password, or the challenge loop with passwords, tokens and the manager's
// public key) and the hand-over of the session.
//
// Threads: the run sequence runs on the login thread. The GUI's visibility
// answer and the account service's answer arrive on other threads; their
// callbacks hold the login weakly and hand the answer over through an event
// (the answer itself under m_replyMutex, which is held for nothing else).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "authentication/AccessRequestDescription.h"
#include "authentication/AuthenticateRetStruct.h"
#include "authentication/AuthenticationConnectionWarning.h"
#include "authentication/IAuthenticationMethodNew.h"
#include "authentication/LoginServerBase.h"
#include "core/runtime/CEvent.h"
#include "encryption/crypto/SRPPasswordVerifier.h"

namespace oxauthentication {
class IAuthenticationInfoStatisticsServer;
}

namespace oxshared {

class BlockAttempt;
class IRemoteSupportAccessFunctions;
class ReconnectTokenInformation;

class CLoginServer : public LoginServerBase {
 public:
  // The state of other sessions at creation.
  static constexpr std::int32_t kNoConcurrentSession = 0;
  static constexpr std::int32_t kMeetingHosted = 1;
  static constexpr std::int32_t kOtherIncomingSession = 2;
  // States of the reply events.
  static constexpr std::int32_t kReplyArrived = 1;
  static constexpr std::int32_t kReplyMissing = 4;
  // Seconds the GUI has for the visibility answer, the account service for its.
  static constexpr std::uint32_t kVisibilityTimeoutSeconds = 6;
  static constexpr std::int32_t kAccountRequestSeconds = 12;
  // The longest partner name kept (code points).
  static constexpr std::size_t kPartnerNameLimit = 50;
  // What the session's socket queues for the login at most until the hand-over.
  static constexpr std::size_t kReceiveCapCommands = 1024;
  static constexpr std::uint64_t kReceiveCapBytes = 4u * 1024u * 1024u;
  // The longest an accepted partner has for its connection mode.
  static constexpr std::int32_t kConnectionModeSeconds = 300;
  // Connection-warning kinds (bits of the incoming command's warning mask).
  static constexpr std::int32_t kWarningDynamicPassword = 1;
  static constexpr std::int32_t kWarningPasswordList = 2;
  static constexpr std::int32_t kWarningSmartAccess = 4;
  static constexpr std::int32_t kWarningReconnectToken = 16;
  static constexpr std::int32_t kWarningLoginToken = 32;
  static constexpr std::int32_t kWarningPredefinedPassword = 64;

  static std::shared_ptr<CLoginServer> Create(const std::weak_ptr<IIncomingLoginOwner>& owner,
                                              std::shared_ptr<IRemoteSupportAccessFunctions> remoteSupportAccess,
                                              const LoginCollaborators& collaborators = {});
  ~CLoginServer() override;

  // Sets the closing flag once; the first call wakes a visibility wait
  // (state 4) and then closes as every login does.
  void Close() override;
  void ReadLoginParameters(const oxhelper::BCommand& command) override;
  void runServer() override;

  void SetConcurrentSessionState(std::int32_t state) { m_concurrentSessionState.store(state); }
  void SetStatistics(std::shared_ptr<oxauthentication::IAuthenticationInfoStatisticsServer> statistics);

  // Sends the own session information and takes the partner's in; false
  // when the partner's answer is missing or of another type.
  bool ExchangeSessionInformation();
  // Takes the partner's session information (type 49) in.
  // False when the account request it made failed: the login then ends.
  bool ReadPartnerSessionInformation(const oxhelper::BCommand& information);
  bool CheckIfConnectionIsAllowed();
  // A reject message (when the reason is not negative) and the login result,
  // the result code into the statistics.
  void RejectWithReason(std::int32_t rejectReason, const std::wstring& textId, std::int32_t resultCode);
  bool VerifyPartnerAccount();
  // Asks the account service which account the partner belongs to; true when
  // it confirmed one.
  bool RequestPartnerBuddyAuth();
  bool CheckOnlineAuthTokenResponse(const oxhelper::BCommand& answer);

  // The authentication after the admission: 2 accepted, 1 denied, 0 not
  // authenticated (error, cancelled, still blocked).
  oxauthentication::AuthenticateRetVal AuthenticateServer();
  // The user alone decides (after the instant-support password, with the flag).
  oxauthentication::AuthenticateRetVal AuthenticateSmartAccess(bool instantSupport);
  // The challenge loop with the partner's choice of method; a denial blocks.
  oxauthentication::AuthenticateRetVal RunMainAuthenticationLoop(const std::shared_ptr<BlockAttempt>& block);
  // 5 {2: 1} and the status "IDS_STATUS_AUTHENTICATED".
  void ReportLoginSucceeded();
  // 5 {4: reason} for a non-zero reason, else 5 {2: 0}.
  void ReportLoginFailed(std::int32_t reason);
  // The factory as given, unless every bit of the warning kind is in the
  // incoming warning mask: then the method's acceptance waits for the user's
  // answer to a connection warning, and a refusal answers `refusal`.
  template <class... Args>
  std::function<std::shared_ptr<oxauthentication::IAuthenticationMethodNew>(Args...)> CreateConnectionWarningIfNecessary(
      std::function<std::shared_ptr<oxauthentication::IAuthenticationMethodNew>(Args...)> factory,
      std::int32_t warningType, oxauthentication::AuthenticateRetVal refusal);
  // The user's answer to a connection warning: session value 117, and for a
  // refusal (1) the blocked-partner report to the account service.
  void ConnectionWarningResultCallback(std::uint32_t result);
  // The mode the partner chose (13), once the login accepted it.
  std::int32_t GetConnectionMode() const { return m_connectionMode; }
  bool IsPresentation() const { return m_presentation; }
  bool IsAuthenticatedWithSessionPassword() const { return m_authenticatedWithSessionPassword; }

  // What the partner's session information gave.
  std::int32_t GetPartnerConnectionKind() const { return m_partnerConnectionKind; }
  std::uint32_t GetPartnerAccountId() const { return m_partnerAccountId; }
  std::uint32_t GetPartnerConnectionValue() const { return m_partnerConnectionValue; }
  const std::vector<std::int32_t>& GetRequiredModules() const { return m_requiredModules; }
  std::uint32_t GetMeetingAccessLevel() const { return m_meetingAccessLevel; }
  const std::wstring& GetPartnerDisplayName() const { return m_partnerDisplayName; }
  const std::wstring& GetPartnerReportedName() const { return m_partnerReportedName; }
  std::int64_t GetPartnerFeatures() const { return m_partnerFeatures; }
  bool IsPartnerTooOld() const { return m_partnerTooOld; }
  std::uint32_t GetConfirmedAccountId() const { return m_confirmedAccountId; }
  std::int32_t GetConfirmedCompanyId() const { return m_confirmedCompanyId; }
  bool IsVideoBlocked() const { return m_videoBlocked; }
  bool IsAudioBlocked() const { return m_audioBlocked; }
  std::shared_ptr<ReconnectTokenInformation> GetReconnectToken() const { return m_reconnectToken; }
  const oxauthentication::SRPPasswordVerifier& GetInstantSupportVerifier() const { return m_instantSupportVerifier; }

  // Drops control characters, line and paragraph separators and the
  // direction marks and overrides, then keeps the first 50 code points
  // (never half a surrogate pair).
  static std::wstring SanitizePartnerName(const std::wstring& name);

 protected:
  CLoginServer(const std::weak_ptr<IIncomingLoginOwner>& owner,
               std::shared_ptr<IRemoteSupportAccessFunctions> remoteSupportAccess,
               const LoginCollaborators& collaborators);

  // The run sequence up to the admission: false when the login ends there.
  bool RunUpToAdmission();
  // Steps 7 to 14: authentication, the partner's mode, the hand-over.
  void RunAfterAdmission();

 private:
  struct Refusal;
  void Refuse(const Refusal& refusal);
  bool AskGuiForVisibility();
  void OnGuiReply(const oxhelper::BCommand& answer, bool arrived);
  void OnAccountAnswer(const oxhelper::BCommand& answer, bool arrived);
  bool AcceptsIncoming() const;
  bool IsCovered() const;
  void TakeRestoredSession();
  bool ReadConnectionMode();
  void OnConnectionModeOverdue();
  void HandOver();
  std::wstring OwnDisplayName() const;
  std::shared_ptr<oxauthentication::IUserConfirmationHandler> MakeWarningQuestion();
  // The name the user is asked about: the partner's display name, else the
  // name it reported, else its ID.
  std::wstring PartnerNameForUser() const;
  // What a described access request tells of the partner's connection.
  AccessRequestInputs DescribeAccessRequest() const;
  oxauthentication::MethodFactory CreateSmartAccessFactory(std::int32_t accessKind);
  oxauthentication::MethodFactory CreateInstantSupportSrpFactory();
  // Counts a failed instant-support password as a failed attempt of the partner.
  void CountInstantSupportFailure();
  oxauthentication::NonceMethodFactory CreateTokenOrPasswordAuthenticationMethod();
  oxauthentication::NonceMethodFactory CreateMeetingPasswordAuthenticationMethod();
  oxauthentication::NonceMethodFactory CreatePublicKeyAuthenticationMethod();
  oxauthentication::NonceMethodFactory CreateNearbyAccessAuthenticationMethod();
  oxauthentication::NonceMethodFactory CreateTokenAuthenticationMethod();
  oxauthentication::MethodFactory CreatePasswordAuthenticationMethod();
  std::int32_t SecurityLevel() const;

  const std::shared_ptr<IRemoteSupportAccessFunctions> m_remoteSupportAccess;
  std::shared_ptr<oxauthentication::IAuthenticationInfoStatisticsServer> m_statistics;
  std::atomic<std::int32_t> m_concurrentSessionState{kNoConcurrentSession};
  std::atomic<bool> m_closing{false};

  std::mutex m_replyMutex;
  oxhelper::BCommand m_guiReply;      // under m_replyMutex
  oxhelper::BCommand m_accountReply;  // under m_replyMutex
  oxhelper::BCommand m_accountRequest;
  oxhelper::CEvent m_guiReplyEvent;
  oxhelper::CEvent m_accountReplyEvent;

  // Login-thread values.
  bool m_videoBlocked = false;
  bool m_videoRequested = false;
  bool m_audioBlocked = false;
  bool m_audioRequested = false;
  oxauthentication::SRPPasswordVerifier m_instantSupportVerifier;
  std::uint32_t m_partnerAccountId = 0;
  std::uint32_t m_partnerConnectionValue = 0;
  std::int32_t m_partnerConnectionKind = 0;
  std::shared_ptr<ReconnectTokenInformation> m_reconnectToken;
  // The restored session's token number as taken from the settings; the
  // connection parameters' copy is used up by the check of the token.
  std::int32_t m_restoredSessionToken = 0;
  std::vector<std::int32_t> m_requiredModules;
  std::uint32_t m_meetingAccessLevel = 0;
  std::wstring m_partnerDisplayName;
  std::wstring m_partnerReportedName;
  std::int64_t m_partnerFeatures = 0;
  bool m_partnerTooOld = false;
  bool m_accountConfirmed = false;
  std::uint32_t m_confirmedAccountId = 0;
  std::int32_t m_confirmedCompanyId = 0;
  oxhelper::CByteArrayWrapper m_loginBytes;  // parameter 8: the key blob of the control password
  bool m_partnerFlag9 = false;     // parameter 9 of the partner's session information
  std::int32_t m_partnerValue15 = 0;  // parameter 15 of the partner's session information
  std::int32_t m_connectionMode = 0;
  bool m_presentation = false;
  bool m_authenticatedWithSessionPassword = false;
  // The partner's attempt, granted by the block store, while AuthenticateServer runs.
  std::shared_ptr<BlockAttempt> m_block;
  // Set when the instant-support password check failed after the partner spoke.
  std::shared_ptr<std::atomic<bool>> m_instantSupportFailed;
};

template <class... Args>
std::function<std::shared_ptr<oxauthentication::IAuthenticationMethodNew>(Args...)>
CLoginServer::CreateConnectionWarningIfNecessary(
    std::function<std::shared_ptr<oxauthentication::IAuthenticationMethodNew>(Args...)> factory,
    std::int32_t warningType, oxauthentication::AuthenticateRetVal refusal) {
  if (warningType == 0 || (m_incoming.connectionWarningMask & warningType) != warningType) return factory;
  std::weak_ptr<CLogin> weak = m_self;
  return oxauthentication::AuthenticationConnectionWarning::CreateFactory<Args...>(
      std::move(factory), MakeWarningQuestion(),
      [weak](oxauthentication::AuthenticationConnectionWarning::Result result) {
        if (auto self = std::static_pointer_cast<CLoginServer>(weak.lock())) {
          self->ConnectionWarningResultCallback(static_cast<std::uint32_t>(result));
        }
      },
      [refusal] { return oxauthentication::MakeResult(refusal); });
}

}  // namespace oxshared
