#pragma once
// The monitoring and running-processes modules in the device's session: the
// negotiation world with the device's module factory, whose two monitor
// modules are test servers that can refuse their sends as scripted (the
// result the session's send would give), and the monitors' timers and
// wall clock on the MonitorTest's manual clocks. The device profile's
// system version is the one a test asks for; the observer factories are
// made anew for it.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "platform/DeviceProfile.h"
#include "remotesupport/RSModuleServerFactory.h"
#include "remotesupport/monitoring/CMonitorObserverFactoryManager.h"
#include "remotesupport/monitoring/CProcessModule_Server.h"
#include "remotesupport/monitoring/MonitorModule_Server.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/remotesupport/monitoring/MonitorTestSupport.h"
#include "tests/support/LogCapture.h"

namespace oxtest {

// A module server whose sends give the scripted results first (0: the
// server's own send), and which records the type of every send.
template <typename Server>
class SendScriptedServer : public Server {
 public:
  using Server::Server;

  void RefuseNextSends(std::vector<std::int32_t> results) {
    std::lock_guard lock(m_mutex);
    m_results.insert(m_results.end(), results.begin(), results.end());
  }
  std::vector<int> SentTypes() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }

 protected:
  std::int32_t Send(const oxhelper::BCommand& command, std::uint32_t streamType) override {
    std::int32_t result = 0;
    {
      std::lock_guard lock(m_mutex);
      m_sent.push_back(command.GetCommandType());
      if (!m_results.empty()) {
        result = m_results.front();
        m_results.pop_front();
      }
    }
    return result != 0 ? result : Server::Send(command, streamType);
  }

 private:
  mutable std::mutex m_mutex;
  std::deque<std::int32_t> m_results;
  std::vector<int> m_sent;
};

using ScriptedMonitorModule = SendScriptedServer<oxremotesupport::MonitorModule_Server>;
using ScriptedProcessModule = SendScriptedServer<oxremotesupport::CProcessModule_Server>;

// The device's factory, with the scripted servers for types 5 and 10.
class ScriptedMonitorModulesFactory : public oxgui::RSModuleServerFactory {
 public:
  std::shared_ptr<oxremotesupport::RSModule> CreateModule(
      std::int32_t moduleType, std::uint32_t flagsA, std::uint32_t flagsB,
      const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) override {
    if (moduleType == oxremotesupport::MonitorModule_Server::kModuleType) {
      return std::make_shared<ScriptedMonitorModule>(flagsA, flagsB, manager);
    }
    if (moduleType == oxremotesupport::CProcessModule_Server::kModuleType) {
      return std::make_shared<ScriptedProcessModule>(flagsA, flagsB, manager);
    }
    return RSModuleServerFactory::CreateModule(moduleType, flagsA, flagsB, manager);
  }
};

class MonitorModuleWorldTest : public MonitorTest {
 protected:
  using World = RemoteSupportNegotiationWorld;

  ~MonitorModuleWorldTest() override {
    script_.reset();
    world_.reset();
    oxremotesupport::CMonitorObserverFactoryManager::GetInstance().ForgetFactoriesForTesting();
  }

  // The world on a system of the version.
  void MakeWorld(const std::string& systemVersion = "9.3.2") {
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.systemVersion = systemVersion;
    oxplatform::SetDeviceProfile(profile);
    oxremotesupport::CMonitorObserverFactoryManager::GetInstance().ForgetFactoriesForTesting();
    World::Options options;
    options.moduleFactory = std::make_shared<ScriptedMonitorModulesFactory>();
    world_ = std::make_unique<World>(options);
  }

  // The partner's set-up up to the subscription of the module type (made
  // and initialised, not started).
  void SubscribeModule(std::int32_t moduleType) {
    peers::RsPartnerScript::Options options;
    options.subscribe = std::vector<std::int32_t>{moduleType};
    options.subscribeFlags = std::vector<std::int64_t>{3};
    options.self = World::Partner();
    options.stopAfter = peers::RsPartnerScript::Step::Subscription;
    script_ = std::make_unique<peers::RsPartnerScript>(*world_->transport, options);
    ASSERT_TRUE(script_->Run()) << script_->Failure();
  }
  // RS 9: the partner confirms the module, which starts.
  void ConfirmModule(std::int32_t moduleType) {
    oxhelper::BCommand confirm = World::RS(9);
    confirm.AddParamVectorOfInt(1, {moduleType});
    world_->PartnerSends(confirm);
    ASSERT_EQ(Module(moduleType)->GetRunState(), oxremotesupport::RunState_Started);
  }

  // The partner ends the session (RS 12, RS 15): its modules stop.
  void PartnerEndsTheSession() {
    oxhelper::BCommand teardown = World::RS(12);
    teardown.AddParamInt(1, 1);
    world_->PartnerSends(teardown);
    world_->PartnerSends(World::RS(15));
  }

  std::shared_ptr<oxremotesupport::RSModule> Module(std::int32_t moduleType) const {
    return world_->session->GetModuleManager()->GetModule(moduleType);
  }
  std::shared_ptr<ScriptedMonitorModule> Monitoring() const {
    return std::dynamic_pointer_cast<ScriptedMonitorModule>(Module(oxremotesupport::MonitorModule_Server::kModuleType));
  }
  std::shared_ptr<ScriptedProcessModule> Processes() const {
    return std::dynamic_pointer_cast<ScriptedProcessModule>(
        Module(oxremotesupport::CProcessModule_Server::kModuleType));
  }
  // The device's sent commands of class 12 and the type.
  std::vector<oxhelper::BCommand> SentOf(std::uint8_t type) const {
    std::vector<oxhelper::BCommand> found;
    for (const PipeSocket::SentRecord& sent : world_->Sent()) {
      if (sent.command.GetCommandClass() == 12 && sent.command.GetCommandType() == type) found.push_back(sent.command);
    }
    return found;
  }
  // Runs on the device session's strand and drains.
  template <typename Work>
  void OnStrand(Work work) {
    boost::asio::post(world_->session->GetStrand(), std::move(work));
    world_->Drain();
  }
  // The lines of the level and exactly the text.
  static std::size_t CountLines(const LogCapture& log, const std::wstring& text, int level = 300) {
    std::size_t count = 0;
    for (const auto& [lineLevel, line] : log.Lines()) count += lineLevel == level && line == text;
    return count;
  }
  // Lets what the monitors made reach the session and the partner's side.
  void Deliver() {
    DrainMonitorThread();
    world_->Drain();
  }

  VerboseTestLines lines_;
  std::unique_ptr<World> world_;
  std::unique_ptr<peers::RsPartnerScript> script_;
};

}  // namespace oxtest
