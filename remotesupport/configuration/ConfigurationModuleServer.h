#pragma once
// What the Wi-Fi, e-mail and Exchange configuration module servers share:
// each is a provided-feature module (RS 20/21 and 22/23 on stream 14) that
// accepts one operation, add configuration (102), in its operation command,
// hands the supporter's document to its receiver and answers on the
// configuration stream (19) with its response command:
//   {1: result (1 queued for installation, 2 not), 4: the identifier of the
//    operation's parameter 2, 5: the operation}.
// An operation the partner has not subscribed (none before its RS 22, and
// none after the module stopped or failed) is refused with the server's
// not-subscribed line (Error, 300) and no answer. On success the session's
// hub gets event 1045 with the server's text, so the chat view shows it.
// The servers differ only in their constants (Constants below).
//
// Threads: the manager calls ProcessCommand on the session's strand; the
// receiver runs inside it.

#include <boost/format.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/sessions/InfoCommandHandlerBase.h"
#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/ProvidedFeatureModuleServer.h"
#include "remotesupport/configuration/ConfigurationAddedEvent.h"
#include "remotesupport/configuration/IConfigurationReceiver_Server.h"

namespace oxremotesupport {

template <typename Group, typename Helper>
class ConfigurationModuleServer : public ProvidedFeatureModuleServer<Group, Helper> {
  using Base = ProvidedFeatureModuleServer<Group, Helper>;

 public:
  using SessionPtr = RSModule::SessionPtr;
  using CommandPtr = RSModule::CommandPtr;

  static constexpr std::uint32_t kConfigurationStream = 19;  // RS_Configuration
  static constexpr std::int32_t kAddConfiguration = 102;
  static constexpr std::int32_t kResultAdded = 1;
  static constexpr std::int32_t kResultFailed = 2;
  // The partner's name as the session's participant manager gives it.
  static constexpr std::int32_t kPartnerNameFormat = 40;
  // Parameters of the operation and of its answer.
  static constexpr std::uint8_t kParamOperation = 1;
  static constexpr std::uint8_t kParamIdentifier = 2;
  static constexpr std::uint8_t kParamDocument = 3;
  static constexpr std::uint8_t kParamResult = 1;
  static constexpr std::uint8_t kParamAnswerIdentifier = 4;
  static constexpr std::uint8_t kParamAnswerOperation = 5;

  struct Constants {
    std::int32_t moduleType;
    FeatureSet provided;
    std::uint8_t operation;
    std::uint8_t response;
    // The chat-view line on success (a text id).
    const char* addedText;
    const wchar_t* notSubscribedText;
    // "%1%" the command type, "%2%" what the send answered.
    const wchar_t* sendFailureText;
    // Wi-Fi: an empty document is refused without asking the receiver, and
    // nothing is answered once the module has no session.
    bool wifi;
  };

  ConfigurationModuleServer(const Constants& constants, std::uint32_t flagsA, std::uint32_t flagsB,
                            std::weak_ptr<RSModuleManager_Base> manager,
                            std::shared_ptr<IConfigurationReceiver_Server> receiver)
      : Base(constants.moduleType, flagsA, flagsB, std::move(manager)),
        m_constants(constants),
        m_receiver(std::move(receiver)) {
    this->SetProvidedFeatures(m_constants.provided);
  }

  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override {
    if (!command) return false;
    const std::uint8_t type = command->GetCommandType();
    if (type == oxhelper::RSCmdDiscoverProvidedFeatures || type == oxhelper::RSCmdRequestProvidedFeatures) {
      return this->ProcessProvidedFeatureRSCommand(*command, session);
    }
    if (type != m_constants.operation) return false;
    ReceivedOperation(*command, session);
    return true;
  }

  // Asks the session for the configuration stream.
  bool init(const SessionPtr& session) override {
    if (!session) {
      oxhelper::LogText(L"ConfigurationModuleServer::init: pSession is null", 300);
      return false;
    }
    session->CreateModuleStream(kConfigurationStream);
    return true;
  }

  // The partner's operation command.
  void ReceivedOperation(const oxhelper::BCommand& command, const SessionPtr& given) {
    const std::wstring document = oxhelper::Utf82WString(command.GetParamStringA(kParamDocument).second, false);
    const std::wstring identifier = command.GetParamString(kParamIdentifier).second;
    const std::int32_t operation = command.GetParamInt(kParamOperation).second;
    if (this->GetSubscribedFeatures().count(operation) == 0) {
      oxhelper::LogText(m_constants.notSubscribedText, 300);
      return;
    }
    if (operation != kAddConfiguration || (m_constants.wifi && document.empty())) {
      SendOperationResponse(kResultFailed, operation, identifier);
      return;
    }
    const SessionPtr session = given ? given : this->GetSession();
    const std::wstring partnerName = oxshared::InfoCommandHandlerBase::GetRemotePartnerName(
        session.get(), command.GetSourceParticipant(), kPartnerNameFormat);
    // The profiles are charged to this session's budget in the profile store.
    const std::int32_t sessionId = session ? session->GetSessionID() : -1;
    std::int32_t result = kResultFailed;
    if (m_receiver && m_receiver->AddConfiguration(document, identifier, partnerName, sessionId) == 1) {
      FireConfigurationAdded(session, m_constants.addedText);
      result = kResultAdded;
    }
    SendOperationResponse(result, kAddConfiguration, identifier);
  }

  void SendOperationResponse(std::int32_t result, std::int32_t operation, const std::wstring& identifier) {
    if (m_constants.wifi && !this->GetSession()) return;
    oxhelper::BCommand answer(m_constants.response, Base::kClassRemoteSupport,
                              std::shared_ptr<const oxhelper::BCommand>());
    answer.AddParamInt(kParamResult, result);
    answer.AddParamString(kParamAnswerIdentifier, identifier);
    answer.AddParamInt(kParamAnswerOperation, operation);
    const std::int32_t sent = this->TrySendModuleCommand(answer, kConfigurationStream);
    if (sent != 0) {
      oxhelper::LogFormatted(
          boost::wformat(m_constants.sendFailureText) % static_cast<int>(m_constants.response) % sent, 300);
    }
  }

 private:
  const Constants& m_constants;
  const std::shared_ptr<IConfigurationReceiver_Server> m_receiver;
};

}  // namespace oxremotesupport
