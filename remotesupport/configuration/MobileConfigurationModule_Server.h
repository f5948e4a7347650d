#pragma once
// The mobile-configuration module (type 15): the supporter sends a finished
// configuration profile in RS 55 {1: its identifier (UTF-16LE), 2: the
// profile's bytes}; the module hands it to its receiver, which queues it for
// the device's browser, and answers RS 56 {1: 1 queued or 2 refused, 4: the
// identifier} on the configuration stream (19), which it asks the session
// for in init. A queued profile shows "IDS_MOBILECONFIG_ADDED" in the chat
// view (hub event 1045). A send that fails is logged (Error, 300).
//
// Threads: the manager calls ProcessCommand on the session's strand; the
// receiver runs inside it.

#include <cstdint>
#include <memory>
#include <string>

#include "remotesupport/RSModule.h"
#include "remotesupport/configuration/IMobileConfigurationReceiver_Server.h"
#include "remotesupport/configuration/IMobileConfigurationUISender_Server.h"

namespace oxremotesupport {

class MobileConfigurationModule_Server : public RSModule, public IMobileConfigurationUISender_Server {
 public:
  static constexpr std::int32_t kModuleType = 15;
  static constexpr std::uint32_t kConfigurationStream = 19;
  static constexpr std::uint8_t kParamIdentifier = 1;
  static constexpr std::uint8_t kParamProfile = 2;
  static constexpr std::uint8_t kParamResult = 1;
  static constexpr std::uint8_t kParamAnswerIdentifier = 4;

  // Without a receiver the process-wide CMobileConfigurationReceiver_ServeriOS is taken.
  MobileConfigurationModule_Server(std::uint32_t flagsA, std::uint32_t flagsB,
                                   std::weak_ptr<RSModuleManager_Base> manager,
                                   std::shared_ptr<IMobileConfigurationReceiver_Server> receiver = {});

  // RS 55, handled in every case; nothing else.
  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session) override;
  bool init(const SessionPtr& session) override;

  void SendMobileConfigurationResponse(std::int32_t result, const std::wstring& identifier) override;

 private:
  const std::shared_ptr<IMobileConfigurationReceiver_Server> m_receiver;
};

}  // namespace oxremotesupport
