/*
 * Runs one authentication method that is chosen only when the first command arrives. That command
 * selects a table entry, whose factory gets the nonce and whose flags decide how the method is
 * started; later commands go straight to the method. Its results are passed on together with loop
 * data, which is empty for Continue and holds the entry's retry settings for a final result.
 * Answers hold this object only weakly, so one that comes after its destruction is dropped without
 * running the callback. Objects must be owned by a shared_ptr, because NextStep calls
 * shared_from_this.
 */
#include "authentication/AuthenticationSelectType_Passive.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"

namespace oxauthentication {

namespace {

constexpr std::uint8_t kTypeParam = 26;
constexpr std::uint8_t kPayloadParam = 27;

}  // namespace

AuthenticationSelectType_Passive::Factory AuthenticationSelectType_Passive::CreateFactory(
    TypeTable typeTable, FallbackSelector fallbackSelector, std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics) {
  return [typeTable = std::move(typeTable), fallbackSelector = std::move(fallbackSelector),
          statistics = std::move(statistics)](const oxhelper::CByteArrayWrapper& nonce)
             -> std::shared_ptr<IAuthenticationMethodLoop> {
    return std::make_shared<AuthenticationSelectType_Passive>(typeTable, fallbackSelector, statistics, nonce);
  };
}

AuthenticationSelectType_Passive::AuthenticationSelectType_Passive(
    TypeTable typeTable, FallbackSelector fallbackSelector, std::shared_ptr<IAuthenticationInfoStatisticsServer> statistics,
    const oxhelper::CByteArrayWrapper& nonce)
    : m_typeTable(std::move(typeTable)),
      m_fallbackSelector(std::move(fallbackSelector)),
      m_statistics(std::move(statistics)),
      m_nonce(nonce) {}

void AuthenticationSelectType_Passive::NextStep(Command command, Callback callback) {
  // Keeps this object alive until the call returns, as a callback may release the last outside
  // reference.
  const std::shared_ptr<AuthenticationSelectType_Passive> self = shared_from_this();
  switch (m_state) {
    case kWaitingForSelection:
      if (!command) {
        // The start call comes before the partner has said anything. The state stays as it is, so
        // the next command is still read as the selection.
        callback(MakeResult(AuthenticateRetVal::Continue), LoopData{});
        return;
      }
      SelectType(std::move(command), std::move(callback));
      return;
    case kRunning:
      RunAuthenticationMethod(std::move(command), std::move(callback));
      return;
    case kFinished:
      break;
  }
  callback(MakeResult(AuthenticateRetVal::Denied), LoopData{});
}

AuthenticationType AuthenticationSelectType_Passive::ReadType(const Command& command) const {
  AuthenticationType type = 0;
  // A parameter that is present but reads as 0 is only logged and then falls to the selector, just
  // like an absent one.
  if (command->HasParam(kTypeParam)) {
    type = command->GetParamUInt(kTypeParam).second;  // another width reads as 0
    if (type == 0) {
      oxhelper::LogText(L"AuthenticationSelectType_Passive::NextStep: received command with invalid authentication type",
                        200);
    }
  }
  if (type != 0) return type;
  oxhelper::LogText(L"AuthenticationSelectType_Passive::NextStep: using fallback type selector", 100);
  return m_fallbackSelector ? m_fallbackSelector(command) : 0;
}

// The command must not be null, since ReadType dereferences it; NextStep sees to that.
void AuthenticationSelectType_Passive::SelectType(Command command, Callback callback) {
  const AuthenticationType type = ReadType(command);
  if (type == 0) {
    oxhelper::LogText(L"AuthenticationSelectType_Passive::NextStep: failed to determine authentication type", 200);
    m_state = kFinished;
    callback(MakeResult(AuthenticateRetVal::Denied), LoopData{});
    return;
  }
  // Recorded before the table lookup, so a type without an entry reaches the statistics too.
  m_statistics->SetAuthenticationType(type);
  const auto entry = m_typeTable.find(type);
  if (entry == m_typeTable.end()) {
    oxhelper::LogFormatted(boost::wformat(L"AuthenticationSelectType_Passive::NextStep: no authentication method factory "
                                          L"registered for authentication type (%1%)") %
                               type,
                           200);
    m_state = kFinished;
    // No entry means no retry settings, so the loop data stays empty, unlike in the error case
    // below.
    callback(MakeResult(AuthenticateRetVal::Denied), LoopData{});
    return;
  }
  oxhelper::LogFormatted(boost::wformat(L"AuthenticationSelectType_Passive::NextStep: authentication type selected (%1%)") % type,
                         70);
  // The state and the retry settings are set before the method runs, because it may answer within
  // its NextStep and FinalLoopData reads these fields.
  m_state = kRunning;
  m_noRetry = entry->second.noRetry;
  m_retryInfoType = entry->second.retryInfoType;
  m_method = entry->second.factory ? entry->second.factory(m_nonce) : nullptr;
  if (!m_method) {
    oxhelper::LogFormatted(
        boost::wformat(L"AuthenticationSelectType_Passive::NextStep: no method created for authentication type (%1%)") % type,
        300);
    m_state = kFinished;
    callback(MakeResult(AuthenticateRetVal::Error), FinalLoopData());
    return;
  }
  // The method's first call is always one without a command. What differs is whether the selection
  // command follows it: always without startWithoutCommand, on certain conditions with an allowed
  // payload, and otherwise not at all, so that the start's own answer goes to the partner.
  if (entry->second.startWithoutCommand) {
    if (entry->second.payloadMayComeWithSelection && command->HasParam(kPayloadParam)) {
      StartThenHandOverPayload(std::move(command), std::move(callback));
    } else {
      RunAuthenticationMethod(nullptr, std::move(callback));
    }
  } else {
    InitAuthenticationMethod(std::move(command), std::move(callback));
  }
}

// Any answer to the empty start other than Continue is final: it is reported at once and the
// command never reaches the method.
void AuthenticationSelectType_Passive::InitAuthenticationMethod(Command command, Callback callback) {
  // The local copy keeps the method alive until its NextStep returns, whatever the answer does to
  // this object.
  const std::shared_ptr<IAuthenticationMethodNew> method = m_method;
  // The reference is weak because this object owns the method: a method that stores its callback
  // would otherwise form a cycle and neither would be freed.
  method->NextStep(nullptr, [weak = weak_from_this(), command = std::move(command), callback](AuthenticateRetStructPtr result) {
    const std::shared_ptr<AuthenticationSelectType_Passive> self = weak.lock();
    if (!self) return;
    if (result->value == AuthenticateRetVal::Continue) {
      // The first step only prepares the method; what it would send is not wanted.
      self->RunAuthenticationMethod(command, callback);
      return;
    }
    callback(std::move(result), self->FinalLoopData());
  });
}

void AuthenticationSelectType_Passive::StartThenHandOverPayload(Command command, Callback callback) {
  const std::shared_ptr<IAuthenticationMethodNew> method = m_method;
  method->NextStep(nullptr, [weak = weak_from_this(), command = std::move(command), callback](AuthenticateRetStructPtr result) {
    const std::shared_ptr<AuthenticationSelectType_Passive> self = weak.lock();
    if (!self) return;
    // If the start already produced commands, they have to go out first, so the result is passed
    // on and the payload in this command is not handed over.
    if (result->value == AuthenticateRetVal::Continue && result->outCommands.empty()) {
      // The method waits for the partner's data, and the partner already sent it.
      self->RunAuthenticationMethod(command, callback);
      return;
    }
    // Worked out before the call, since moving the result into the callback's argument would leave
    // nothing to read the value from.
    const LoopData loopData = result->value == AuthenticateRetVal::Continue ? LoopData{} : self->FinalLoopData();
    callback(std::move(result), loopData);
  });
}

void AuthenticationSelectType_Passive::RunAuthenticationMethod(Command command, Callback callback) {
  const std::shared_ptr<IAuthenticationMethodNew> method = m_method;
  method->NextStep(std::move(command), [weak = weak_from_this(), callback](AuthenticateRetStructPtr result) {
    const std::shared_ptr<AuthenticationSelectType_Passive> self = weak.lock();
    if (!self) return;
    const LoopData loopData = result->value == AuthenticateRetVal::Continue ? LoopData{} : self->FinalLoopData();
    callback(std::move(result), loopData);
  });
}

IAuthenticationMethodLoop::LoopData AuthenticationSelectType_Passive::FinalLoopData() const {
  // Higher bits are masked off: 0x101 gives true, while 0x100 and 2 give false.
  return LoopData{(m_noRetry & 0xFFu) == 1, m_retryInfoType};
}

}  // namespace oxauthentication
