/*
 * Handles the supporter's command that carries a finished configuration profile. ProcessCommand
 * reads the command, passes the profile to m_receiver under the session's number and reports the
 * outcome through SendMobileConfigurationResponse. The answers go out on the stream that init asks
 * the session for, so init belongs before the first command.
 */
#include "remotesupport/configuration/MobileConfigurationModule_Server.h"

#include <boost/format.hpp>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/Logging.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/configuration/CMobileConfigurationReceiver_ServeriOS.h"
#include "remotesupport/configuration/ConfigurationAddedEvent.h"

namespace oxremotesupport {

namespace {
constexpr std::uint8_t kMobileConfigurationClass = 12;
// These are the codes of the answer, not those of the receiver: its 1 stays 1, but its 0 is sent
// as 2.
constexpr std::int32_t kMobileConfigurationQueued = 1;
constexpr std::int32_t kMobileConfigurationRefused = 2;
}  // namespace

// m_receiver is const, so the receiver chosen here serves the module for its whole life.
MobileConfigurationModule_Server::MobileConfigurationModule_Server(
    std::uint32_t flagsA, std::uint32_t flagsB, std::weak_ptr<RSModuleManager_Base> manager,
    std::shared_ptr<IMobileConfigurationReceiver_Server> receiver)
    : RSModule(kModuleType, flagsA, flagsB, std::move(manager)),
      m_receiver(receiver ? std::move(receiver) : CMobileConfigurationReceiver_ServeriOS::GetInstance()) {}

bool MobileConfigurationModule_Server::init(const SessionPtr& session) {
  if (!session) {
    oxhelper::LogText(L"MobileConfigurationModule_Server::init: pSession is null", 300);
    return false;
  }
  session->CreateModuleStream(kConfigurationStream);
  return true;
}

bool MobileConfigurationModule_Server::ProcessCommand(const CommandPtr& command, const SessionPtr& given) {
  // False tells the caller that the command was not handled here; nothing has been read or sent by
  // then.
  if (!command || command->GetCommandType() != oxhelper::RSCmdMobileConfiguration) return false;
  const std::string profile = command->GetParamStringA(kParamProfile).second;
  const std::wstring identifier = command->GetParamString(kParamIdentifier).second;
  // The session passed in comes first, the module's own second. With neither, the profile is
  // charged under -1.
  const SessionPtr session = given ? given : GetSession();
  // The profile is charged to this session's budget in the profile store.
  const std::int32_t sessionId = session ? session->GetSessionID() : -1;
  // Starts as refused, so any return of the receiver other than 1 is answered with 2 and shows no
  // chat line.
  std::int32_t result = kMobileConfigurationRefused;
  if (m_receiver->AddMobileConfiguration(profile, identifier, sessionId) == 1) {
    FireConfigurationAdded(session, "IDS_MOBILECONFIG_ADDED");
    result = kMobileConfigurationQueued;
  }
  SendMobileConfigurationResponse(result, identifier);
  // True for a refused profile too: the command was handled, and the refusal travels in the
  // answer.
  return true;
}

void MobileConfigurationModule_Server::SendMobileConfigurationResponse(std::int32_t result,
                                                                       const std::wstring& identifier) {
  oxhelper::BCommand answer(oxhelper::RSCmdMobileConfigurationResponse, kMobileConfigurationClass,
                            std::shared_ptr<const oxhelper::BCommand>());
  answer.AddParamInt(kParamResult, result);
  answer.AddParamString(kParamAnswerIdentifier, identifier);
  const std::int32_t sent = TrySendModuleCommand(answer, kConfigurationStream);
  // A failed send is only logged. The method returns nothing, and a profile that was queued stays
  // queued.
  if (sent != 0) {
    oxhelper::LogFormatted(
        boost::wformat(L"MobileConfigurationModule_Server: error occurred while sending command: %1% error:%2%") %
            static_cast<int>(oxhelper::RSCmdMobileConfigurationResponse) % sent,
        300);
  }
}

}  // namespace oxremotesupport
