// Feeds a partner's class-12 commands, with any parameters, into the Wi-Fi,
// e-mail, Exchange and mobile-configuration module servers of a running
// session, in every run state, with the device's own receivers behind them
// (the payload builders, the profile store, the install web server on a
// loopback address of its own). Traps when anything throws, when a server
// sends a command other than class 12 types 21 and 23 (on stream 14) or 43,
// 52, 54 and 56 (on stream 19), or when the profile store holds more than
// its caps allow.
//
// Input: steps, each an operation byte and a command in its wire form, up
// to the first command that does not parse. Operation bits 0-1: the
// command's type (0: 20, 1: 22, 2 and 3: the module's operation, 42, 51, 53
// or 55); bits 2-3: the module (Wi-Fi, e-mail, Exchange, mobile
// configuration); bits 4-6: the run state asked for first (1 initialised, 2
// pending, 3 started, 4 stopped, 5 error, 7 the module made anew; 0 and 6
// none); bit 7: parameter 1 set to the module's type (20, 22) or to the add
// operation 102.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleFuzzSupport.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/configuration/CEmailConfigurationModule_Server.h"
#include "remotesupport/configuration/CExchangeConfigurationModule_Server.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"
#include "remotesupport/configuration/MobileConfigurationModule_Server.h"
#include "remotesupport/configuration/WifiConfigurationModule_Server.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

namespace oxfuzz::configuration_module_fuzz {
namespace {

using oxhelper::BCommand;
using oxremotesupport::MobileConfigManager;

constexpr std::uint32_t kStream14 = 1401;
constexpr std::uint32_t kStream19 = 1901;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "ConfigurationModuleFuzz: %s\n", what);
  std::abort();
}

class Run {
 public:
  Run() {
    m_world.Running();
    m_world.OnStrand([this] { m_world.session->CreateModuleStream(19); });
    m_world.OwnStreamSubscribed(19, kStream19);
    m_sent.Skip(m_world.Sent().size());
    for (std::size_t module = 0; module < m_modules.size(); ++module) Remake(module);
  }
  ~Run() {
    for (auto& module : m_modules) module.reset();
    m_world.Close();
  }

  void Step(std::uint8_t op, const BCommand& command) {
    static const std::uint8_t kOperations[] = {42, 51, 53, 55};
    static const std::int32_t kTypes[] = {6, 7, 8, 15};
    const std::size_t which = (op >> 2) & 3;
    const std::uint8_t state = (op >> 4) & 7;
    if (state == 7) Remake(which);
    const std::shared_ptr<oxremotesupport::RSModule> module = m_modules[which];
    if (const std::uint32_t asked = AskedRunState(state); asked != 0) {
      m_world.OnStrand([&] { module->setRunState(asked, m_world.session); });
    }

    const std::uint8_t kind = op & 3;
    const std::uint8_t type = kind == 0 ? 20 : kind == 1 ? 22 : kOperations[which];
    BCommand rs(type);
    for (const auto& entry : command.GetParams()) rs.AddParamByteArray(entry.first, command.GetParam(entry.first));
    rs.SetCommandClass(12);
    if ((op & 128) != 0) {
      rs.RemoveParam(1);
      rs.AddParamInt(1, kind < 2 ? kTypes[which] : 102);
    }
    const auto shared = std::make_shared<BCommand>(rs);
    m_world.OnStrand([&] { module->ProcessCommand(shared, m_world.session); });
    m_world.Drain();
    CheckSent();
    const std::shared_ptr<MobileConfigManager> store = MobileConfigManager::getInstance();
    // One session: the store holds at most that session's budget.
    Require(store->Keys().size() <= MobileConfigManager::kMaxProfiles, "the session holds more profiles than its budget");
    Require(store->QueuedBytes() <= MobileConfigManager::kMaxBytes, "the session holds more bytes than its budget");
  }

 private:
  void Remake(std::size_t which) {
    m_modules[which].reset();
    switch (which) {
      case 0:
        m_modules[which] = std::make_shared<oxremotesupport::WifiConfigurationModule_Server>(3, 0, m_world.manager);
        break;
      case 1:
        m_modules[which] = std::make_shared<oxremotesupport::CEmailConfigurationModule_Server>(3, 0, m_world.manager);
        break;
      case 2:
        m_modules[which] =
            std::make_shared<oxremotesupport::CExchangeConfigurationModule_Server>(3, 0, m_world.manager);
        break;
      default:
        m_modules[which] = std::make_shared<oxremotesupport::MobileConfigurationModule_Server>(1, 0, m_world.manager);
        break;
    }
  }

  void CheckSent() { m_sent.Check(m_world.Sent()); }

  oxtest::RemoteSupportSessionWorld m_world;
  std::array<std::shared_ptr<oxremotesupport::RSModule>, 4> m_modules;
  SentModuleCommands m_sent{
      "ConfigurationModuleFuzz",
      {{21, kStream14}, {23, kStream14}, {43, kStream19}, {52, kStream19}, {54, kStream19}, {56, kStream19}}};
};

}  // namespace
}  // namespace oxfuzz::configuration_module_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    // The receivers start the install web server: on an address of its own.
    static const bool address = oxremotesupport::HttpServer::SetBindAddress("127.0.69.250");
    (void)address;
    // Each input starts with an empty store.
    oxremotesupport::MobileConfigManager::destoryInstance();
    using oxfuzz::configuration_module_fuzz::Run;
    Run run;
    oxfuzz::SelectedCommands steps(data, size, 48);
    while (const std::optional<oxfuzz::SelectedCommand> step = steps.Next()) run.Step(step->selector, *step->command);
  });
}
