/*
 * Turns a module type number into a newly made module server. CreateModule looks the number up in
 * the table built by Makers and calls the entry it finds with both flag words, the manager and
 * this factory's collaborators. The entries share one signature, so modules that take
 * notifications and modules that do not can stand in the same table. That table is shared by all
 * factories, while the collaborators belong to the single factory.
 */
#include "remotesupport/RSModuleServerFactory.h"

#include <boost/format.hpp>

#include <utility>

#include "core/runtime/Logging.h"
#include "remotesupport/CChatModuleBase.h"
#include "remotesupport/CNudgeModule_Server.h"
#include "remotesupport/ClipboardModule_Server.h"
#include "remotesupport/configuration/CEmailConfigurationModule_Server.h"
#include "remotesupport/configuration/CExchangeConfigurationModule_Server.h"
#include "remotesupport/configuration/MobileConfigurationModule_Server.h"
#include "remotesupport/configuration/WifiConfigurationModule_Server.h"
#include "remotesupport/monitoring/CProcessModule_Server.h"
#include "remotesupport/monitoring/MonitorModule_Server.h"
#include "remotesupport/screen/CFiletransferModule_Server.h"
#include "remotesupport/screen/CScreenshotModule_Server.h"

namespace oxgui {

namespace {

// Hands on the notifications pointer as it stands, even when it is empty, so the module's
// constructor has to cope with an empty one.
template <typename Module>
std::shared_ptr<oxremotesupport::RSModule> MakeWithNotifications(
    std::uint32_t flagsA, std::uint32_t flagsB, const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager,
    const RSModuleServerFactory::Collaborators& collaborators) {
  return std::make_shared<Module>(flagsA, flagsB, manager, collaborators.notifications);
}

// The collaborators parameter is unnamed and unused; it is there so that a pointer to this
// function fits the Maker signature.
template <typename Module>
std::shared_ptr<oxremotesupport::RSModule> Make(std::uint32_t flagsA, std::uint32_t flagsB,
                                                const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager,
                                                const RSModuleServerFactory::Collaborators&) {
  return std::make_shared<Module>(flagsA, flagsB, manager);
}

}  // namespace

// The member is const, so after construction it is only read and CreateModule needs no lock for
// it.
RSModuleServerFactory::RSModuleServerFactory(Collaborators collaborators)
    : m_collaborators(std::move(collaborators)) {}

const std::map<std::int32_t, RSModuleServerFactory::Maker>& RSModuleServerFactory::Makers() {
  // Filled at the first call; the language makes that initialisation happen once even when threads
  // race, and later calls only read. Keys must be distinct: a map built from a list keeps one
  // entry per key, so a second maker for the same type would be silently dropped.
  static const std::map<std::int32_t, Maker> makers{
      {oxremotesupport::CFiletransferModule_Server::kModuleType, &Make<oxremotesupport::CFiletransferModule_Server>},
      {oxremotesupport::CChatModuleBase::kModuleType, &MakeWithNotifications<oxremotesupport::CChatModuleBase>},
      {oxremotesupport::ClipboardModule_Server::kModuleType,
       [](std::uint32_t flagsA, std::uint32_t flagsB,
          const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager,
          const Collaborators&) -> std::shared_ptr<oxremotesupport::RSModule> {
         // Passes the same three arguments as Make does, so any further constructor parameter
         // needs a default.
         return std::make_shared<oxremotesupport::ClipboardModule_Server>(flagsA, flagsB, manager);
       }},
      {oxremotesupport::CScreenshotModule_Server::kModuleType,
       [](std::uint32_t flagsA, std::uint32_t flagsB,
          const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager,
          const Collaborators&) -> std::shared_ptr<oxremotesupport::RSModule> {
         return std::make_shared<oxremotesupport::CScreenshotModule_Server>(flagsA, flagsB, manager);
       }},
      {oxremotesupport::CNudgeModule_Server::kModuleType,
       &MakeWithNotifications<oxremotesupport::CNudgeModule_Server>},
      {oxremotesupport::MonitorModule_Server::kModuleType, &Make<oxremotesupport::MonitorModule_Server>},
      {oxremotesupport::CProcessModule_Server::kModuleType, &Make<oxremotesupport::CProcessModule_Server>},
      {oxremotesupport::WifiConfigurationModule_Server::kModuleType,
       &Make<oxremotesupport::WifiConfigurationModule_Server>},
      {oxremotesupport::CEmailConfigurationModule_Server::kModuleType,
       &Make<oxremotesupport::CEmailConfigurationModule_Server>},
      {oxremotesupport::CExchangeConfigurationModule_Server::kModuleType,
       &Make<oxremotesupport::CExchangeConfigurationModule_Server>},
      {oxremotesupport::MobileConfigurationModule_Server::kModuleType,
       &Make<oxremotesupport::MobileConfigurationModule_Server>},
  };
  return makers;
}

std::shared_ptr<oxremotesupport::RSModule> RSModuleServerFactory::CreateModule(
    std::int32_t moduleType, std::uint32_t flagsA, std::uint32_t flagsB,
    const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) {
  // Uses find because the table is const and an unknown number must not add an entry. Type 7, for
  // example, finds the maker of the e-mail configuration module, whose receiver argument then
  // takes its default.
  const auto found = Makers().find(moduleType);
  if (found == Makers().end()) {
    oxhelper::LogFormatted(boost::wformat(L"RSModuleManager_Server::TryCreateModule: Unknown ModuleType %1%") %
                               moduleType,
                           300);
    // An unknown type is reported by a null pointer, not by an exception, so the caller has to
    // test the result.
    return nullptr;
  }
  return found->second(flagsA, flagsB, manager, m_collaborators);
}

}  // namespace oxgui
