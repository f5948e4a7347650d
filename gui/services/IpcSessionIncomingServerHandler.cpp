/*
 * Turns two session commands into the start and the end of a login, both keyed by the session ID
 * in the command. The two paths meet in the login registry: the start path consults it before
 * asking the maker for a login, and the end path finds the login there, cancels it and takes it
 * out. The owner is held weakly and locked only while a start is being handled, so this handler
 * does not keep it alive.
 */
#include "gui/services/IpcSessionIncomingServerHandler.h"

#include <boost/format.hpp>

#include <utility>

#include "authentication/IIncomingLoginMaker.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/IRemoteSupportAccessFunctions.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "ipc/DefaultIpcCommandHandler.h"

namespace oxgui {
namespace {

constexpr std::uint8_t kIncomingSessionClass = 2;
constexpr std::uint8_t kIncomingLoginType = 1;
constexpr std::uint8_t kIncomingEndType = 4;
constexpr std::uint8_t kIncomingSessionId = 252;
constexpr std::uint8_t kIncomingConcurrentState = 13;

}  // namespace

std::shared_ptr<IpcSessionIncomingServerHandler> IpcSessionIncomingServerHandler::Create(
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
    std::weak_ptr<oxshared::IIncomingLoginOwner> owner, std::shared_ptr<oxshared::IIncomingLoginMaker> maker,
    std::shared_ptr<oxshared::LoginManager> registry) {
  // The default is filled in here only; the constructor takes the registry as given. With a null
  // registry a start skips the registry check and an end command does nothing.
  if (!registry) registry = oxshared::LoginManager::GetInstance();
  auto handler =
      std::make_shared<IpcSessionIncomingServerHandler>(std::move(owner), std::move(maker), std::move(registry));
  // Registration needs the shared pointer to the handler, so it cannot move into the constructor.
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

IpcSessionIncomingServerHandler::IpcSessionIncomingServerHandler(std::weak_ptr<oxshared::IIncomingLoginOwner> owner,
                                                                 std::shared_ptr<oxshared::IIncomingLoginMaker> maker,
                                                                 std::shared_ptr<oxshared::LoginManager> registry)
    : m_owner(std::move(owner)), m_maker(std::move(maker)), m_registry(std::move(registry)) {}

bool IpcSessionIncomingServerHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  switch (command->GetCommandType()) {
    case kIncomingLoginType:
      StartIncomingLogin(command);
      return true;
    case kIncomingEndType:
      StopIncomingLogin(*command);
      return true;
    default:
      return false;
  }
}

void IpcSessionIncomingServerHandler::StartIncomingLogin(const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::int32_t sessionId = command->GetParamInt(kIncomingSessionId).second;
  // Session ID 0 stands for no session here, and nothing is started for it.
  if (sessionId == 0) return;
  const std::shared_ptr<oxshared::IIncomingLoginOwner> owner = m_owner.lock();
  if (!owner) return;
  // The stopped state is tested first, so a stopped registry is not searched.
  if (m_registry && (m_registry->IsStopped() || m_registry->FindLogin(sessionId))) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"IpcSessionIncomingServerHandler: no login started for session %1% "
                                            L"(registry stopped or login exists)") %
                                 sessionId,
                             300);
    }
    return;
  }
  if (!m_maker) return;
  // Asked of the owner only after every check has passed, so a refused command creates no access
  // functions. The maker gets the owner as the weak pointer, not the strong one locked above.
  const std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> access = owner->CreateRemoteSupportAccessFunctions();
  // The maker registers the login before its thread starts (a login that
  // ended at once has left the registry again by now); a stop after the
  // check above makes the registry refuse it, and it is cancelled unrun.
  m_maker->Start(command, sessionId, command->GetParamInt(kIncomingConcurrentState).second, m_owner, access);
}

void IpcSessionIncomingServerHandler::StopIncomingLogin(const oxhelper::BCommand& command) {
  if (!m_registry) return;
  const std::int32_t sessionId = command.GetParamInt(kIncomingSessionId).second;
  // This strong reference keeps the login alive through both calls below, even when the registry
  // held the last other one.
  const std::shared_ptr<oxshared::ILoginRegistryEntry> login = m_registry->FindLogin(sessionId);
  if (!login) return;
  // Cancelled while still registered: until RemoveLogin runs, a start command for the same session
  // finds this login and is turned down.
  login->Cancel();
  m_registry->RemoveLogin(login);
}

void IpcSessionIncomingServerHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  // Keep this list in step with the switch in HandleIpcCommand; a type listed only here would be
  // reported as not handled.
  registrations[kIncomingSessionClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority] = {kIncomingLoginType,
                                                                                                  kIncomingEndType};
}

}  // namespace oxgui
