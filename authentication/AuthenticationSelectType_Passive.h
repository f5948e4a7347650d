#pragma once
// Reads which authentication type the partner chose (parameter 26, else the
// fallback selector's guess), creates the method registered for it and runs
// it. A missing or unknown type is a denial that the loop counts.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IAuthenticationMethodLoop.h"
#include "authentication/IAuthenticationMethodNew.h"
#include "core/runtime/CByteArrayWrapper.h"

namespace oxauthentication {

class AuthenticationSelectType_Passive : public IAuthenticationMethodLoop,
                                         public std::enable_shared_from_this<AuthenticationSelectType_Passive> {
 public:
  struct AuthenticationTypeFactoryData {
    NonceMethodFactory factory;
    // Only the low byte counts: 1 makes a denial of this type final.
    std::uint32_t noRetry = 0;
    AddRetryInfoType retryInfoType = 0;
    // The method makes the first message itself; otherwise the type-selection
    // command also carries the method's first data and goes to the method.
    bool startWithoutCommand = false;
    // With startWithoutCommand: a type-selection command that carries the
    // method's payload (27) goes to the method right after its empty start,
    // when that start has nothing to send and waits for the partner. Without
    // a payload the method waits for it in the partner's next command.
    bool payloadMayComeWithSelection = false;
  };
  using TypeTable = std::map<AuthenticationType, AuthenticationTypeFactoryData>;
  // The type to assume for a command that names none; 0 for none.
  using FallbackSelector = std::function<AuthenticationType(const Command& command)>;
  using Factory = std::function<std::shared_ptr<IAuthenticationMethodLoop>(const oxhelper::CByteArrayWrapper& nonce)>;

  static Factory CreateFactory(TypeTable typeTable, FallbackSelector fallbackSelector,
                               std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics);

  AuthenticationSelectType_Passive(TypeTable typeTable, FallbackSelector fallbackSelector,
                                   std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics,
                                   const oxhelper::CByteArrayWrapper& nonce);

  void NextStep(Command command, Callback callback) override;

 private:
  enum State : std::int32_t { kFinished = 0, kWaitingForSelection = 1, kRunning = 2 };

  void SelectType(Command command, Callback callback);
  // The type named by the command, else the fallback's; 0 for none.
  AuthenticationType ReadType(const Command& command) const;
  void InitAuthenticationMethod(Command command, Callback callback);
  // Starts the method empty and, when it only waits, hands it the command.
  void StartThenHandOverPayload(Command command, Callback callback);
  void RunAuthenticationMethod(Command command, Callback callback);
  LoopData FinalLoopData() const;

  TypeTable m_typeTable;
  FallbackSelector m_fallbackSelector;
  std::shared_ptr<IAuthenticationInfoStatisticsServer> m_statistics;
  oxhelper::CByteArrayWrapper m_nonce;
  State m_state = kWaitingForSelection;
  std::uint32_t m_noRetry = 0;
  AddRetryInfoType m_retryInfoType = 0;
  std::shared_ptr<IAuthenticationMethodNew> m_method;
};

}  // namespace oxauthentication
