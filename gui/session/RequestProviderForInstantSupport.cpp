/*
 * Registers and releases a support session code over inter-process commands, and turns the answers
 * into outcome callbacks and error texts. Providers come from Create, which also signs them up for
 * the two answer commands. RequestInstantSupport stores the code, the callback and the command ID;
 * HandleIpcCommand checks answers against this state; ReleaseInstantSupport closes the request, so
 * that a late answer is dropped. One mutex guards the shared state, and callbacks run after it is
 * released, so they may call the provider again.
 */
#include "gui/session/RequestProviderForInstantSupport.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "gui/session/IRequestProviderForInstantSupportImpl.h"
#include "gui/session/RequestProviderForInstantSupportImplIOS.h"
#include "ipc/ControlCommandType.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/InterProcessBase.h"

namespace oxgui {

namespace {

constexpr std::uint32_t kNetworkSide = 1;
constexpr std::int32_t kRegister = 0;
constexpr std::int32_t kRelease = 1;
constexpr std::uint8_t kParamAction = 1;
constexpr std::uint8_t kParamProviderType = 2;
constexpr std::uint8_t kParamSessionCode = 4;
// The session-code command carried in parameter 4.
constexpr std::uint8_t kSessionCodeClass = 21;
constexpr std::uint8_t kSessionCodeType = 1;
constexpr std::uint8_t kSessionCodeNumber = 1;
constexpr std::int32_t kRegistered = 1;

// Outcomes.
constexpr std::int32_t kOutcomeOther = 0;
constexpr std::int32_t kOutcomeNotRegistered = 1;
constexpr std::int32_t kOutcomeClosed = 2;
constexpr std::int32_t kOutcomeExpired = 3;
constexpr std::int32_t kOutcomeInvalid = 4;

// The outcomes do not follow the order of the error codes: 1 becomes 4, 2 becomes 3, 3 becomes 2,
// and any other code becomes 0. GetErrorText switches on the same codes, so a new one belongs in
// both.
std::int32_t OutcomeOfError(std::int32_t code) {
  switch (code) {
    case 1: return kOutcomeInvalid;
    case 2: return kOutcomeExpired;
    case 3: return kOutcomeClosed;
    default: return kOutcomeOther;
  }
}

}  // namespace

std::shared_ptr<RequestProviderForInstantSupport> RequestProviderForInstantSupport::Create(
    const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint) {
  return Create(endpoint, std::make_shared<RequestProviderForInstantSupportImplIOS>());
}

std::shared_ptr<RequestProviderForInstantSupport> RequestProviderForInstantSupport::Create(
    const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint,
    std::shared_ptr<IRequestProviderForInstantSupportImpl> impl) {
  auto provider = std::make_shared<RequestProviderForInstantSupport>(endpoint, std::move(impl));
  // The registration takes the shared pointer, so it cannot be done inside the constructor.
  provider->RegisterForCommands(provider, endpoint);
  return provider;
}

RequestProviderForInstantSupport::RequestProviderForInstantSupport(
    std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint,
    std::shared_ptr<IRequestProviderForInstantSupportImpl> impl)
    : m_endpoint(std::move(endpoint)), m_impl(std::move(impl)) {}

RequestProviderForInstantSupport::~RequestProviderForInstantSupport() = default;

void RequestProviderForInstantSupport::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  // HandleIpcCommand tests for the same class and the same two types; a type added here needs a
  // branch there as well.
  registrations[oxhelper::kControlCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority] = {
      oxhelper::Control_ProviderRegistrationResponse, oxhelper::Control_ProviderRegistrationError};
}

// Reads m_sessionCode without locking, so the caller must hold m_mutex. The session code travels
// as a command of its own, serialized into parameter 4 beside the action (0 registers, 1 releases)
// and the provider type.
oxhelper::BCommand RequestProviderForInstantSupport::MakeRegistration(std::int32_t action) const {
  oxhelper::BCommand code(kSessionCodeType, kSessionCodeClass, std::shared_ptr<const oxhelper::BCommand>());
  code.AddParamInt(kSessionCodeNumber, m_sessionCode.GetNumber());
  oxhelper::BCommand registration(oxhelper::Control_ProviderRegistration, oxhelper::kControlCommandClass,
                                  std::shared_ptr<const oxhelper::BCommand>());
  registration.AddParamInt(kParamAction, action);
  registration.AddParamInt(kParamProviderType, kProviderType);
  registration.AddParamByteArray(kParamSessionCode, code.Serialize());
  return registration;
}

// True means only that the command was handed to the endpoint; the answer comes later through
// HandleIpcCommand. False means that the endpoint has gone and nothing was sent.
bool RequestProviderForInstantSupport::RequestInstantSupport(const oxhelper::SupportSessionIdentifier& sessionCode,
                                                             OutcomeCallback outcome) {
  oxhelper::BCommand registration;
  OutcomeCallback previous;
  {
    std::lock_guard lock(m_mutex);
    m_sessionCode = sessionCode;
    // The replaced callback is destroyed after the lock is released, because destroying what it
    // captured can run foreign code.
    previous = std::exchange(m_outcome, std::move(outcome));
    registration = MakeRegistration(kRegister);
  }
  const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint = m_endpoint.lock();
  if (!endpoint) return false;
  // The id is ours before the command leaves, so that an answer that comes
  // back at once finds it.
  const std::uint32_t id = oxhelper::NextCommandId();
  registration.AddParamUInt(oxhelper::BCommandParam::CommandId, id);
  {
    std::lock_guard lock(m_mutex);
    // A newer request overwrites the ID: after requests 7 and 8, a response that names 7 no longer
    // matches and is dropped.
    m_registrationId = id;
    m_requested = true;
  }
  // Sent without the lock, since an answer handled during this call needs the mutex itself.
  endpoint->SendCommand(registration, kNetworkSide);
  return true;
}

void RequestProviderForInstantSupport::ReleaseInstantSupport(ReleaseCallback released) {
  oxhelper::BCommand release;
  ReleaseCallback previous;
  bool withCallback = false;
  {
    std::lock_guard lock(m_mutex);
    previous = std::exchange(m_released, std::move(released));
    withCallback = static_cast<bool>(m_released);
    // The number of a default-made identifier stands for no code set, so there is nothing to
    // release and no command is sent.
    if (m_sessionCode.GetNumber() == oxhelper::SupportSessionIdentifier().GetNumber()) return;
    release = MakeRegistration(kRelease);
    // From here on HandleIpcCommand treats answers to the released request as not pending.
    m_requested = false;
    m_registrationId = 0;
  }
  const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint = m_endpoint.lock();
  if (!endpoint) return;
  oxinterprocessbase::InterProcessBase::ReplyCallback reply;
  if (withCallback) {
    // The weak pointer keeps a waiting reply from prolonging the provider's life. Both arguments
    // are ignored, so the release callback runs whatever result the reply is given.
    reply = [weak = weak_from_this()](const oxhelper::BCommand&, oxclientbase::CBCommandCallback::ECallbackResult) {
      if (const auto self = weak.lock()) self->RunReleaseCallback();
    };
  }
  endpoint->SendCommand(release, kNetworkSide, std::move(reply), kReleaseTimeoutSeconds);
}

void RequestProviderForInstantSupport::RunReleaseCallback() {
  ReleaseCallback released;
  {
    std::lock_guard lock(m_mutex);
    released = std::move(m_released);
    // A moved-from std::function is left in an unspecified state; the explicit null makes sure
    // that a second reply finds nothing to run.
    m_released = nullptr;
  }
  if (released) released();
}

// Gives false for null and for commands of another class or type; an answer that is dropped still
// gives true.
bool RequestProviderForInstantSupport::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandClass() != oxhelper::kControlCommandClass) return false;
  const std::uint8_t type = command->GetCommandType();
  if (type != oxhelper::Control_ProviderRegistrationResponse && type != oxhelper::Control_ProviderRegistrationError)
    return false;

  OutcomeCallback outcome;
  bool pending = false;
  {
    std::lock_guard lock(m_mutex);
    if (type == oxhelper::Control_ProviderRegistrationResponse) {
      const auto [size, answered] = command->GetParamUInt(oxhelper::BCommandParam::AnsweredCommandId);
      // The size has to be 4 bytes, the width of the ID, before the number counts as a match.
      pending = m_requested && size == 4 && answered == m_registrationId;
    } else {
      pending = m_requested;
    }
    // Copied, not moved out, because the request stays open after an answer: a response with 1,
    // followed later by error 2, still reaches the callback with outcome 3.
    outcome = m_outcome;
  }
  if (!pending) {
    oxhelper::LogText(L"RequestProviderForInstantSupport: a registration answer for no request of ours, dropped", 300);
    return true;
  }

  if (type == oxhelper::Control_ProviderRegistrationResponse) {
    // Success is silent: value 1 calls nothing, while any other value gives outcome 1 and shows no
    // error text.
    if (command->GetParamInt(1).second != kRegistered && outcome) outcome(kOutcomeNotRegistered);
    return true;
  }
  const std::int32_t code = command->GetParamInt(1).second;
  const std::wstring text = command->GetParamString(2).second;
  // The user's message comes first, then the callback; either may be absent without stopping the
  // other.
  if (m_impl) m_impl->ShowError(GetErrorText(code, text));
  if (outcome) outcome(OutcomeOfError(code));
  return true;
}

// Codes 1 to 3 use the application's localized texts and ignore the one sent along; any other code
// shows the sent text unchanged, even when it is empty.
std::wstring RequestProviderForInstantSupport::GetErrorText(std::int32_t code, const std::wstring& text) const {
  switch (code) {
    case 1: return oxhelper::LoadLocalizedString(std::string_view("IDS_INSTANTSUPPORT_INVALID"));
    case 2: return oxhelper::LoadLocalizedString(std::string_view("IDS_INSTANTSUPPORT_EXPIRED"));
    case 3: return oxhelper::LoadLocalizedString(std::string_view("IDS_INSTANTSUPPORT_CLOSED"));
    default: return text;
  }
}

}  // namespace oxgui
