#include "app/OXApplication.h"

#include <boost/system/system_error.hpp>

#include <cwctype>
#include <utility>
#include <vector>

#include "app/OXNetwork.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NSStringTranslation.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineSettings.h"
#include "gui/channel/InterProcessGUI.h"
#include "network/startup/NetworkStartup.h"
#include "platform/Bundle.h"
#include "platform/Locale.h"

namespace oxapplication {

namespace {

// The reason of the channel's stop at termination.
constexpr int kCloseChannelReason = 1;

// The user interface's language: the first preferred language, "en" when
// there is none, in lower case.
std::wstring ApplicationLanguage() {
  const std::vector<std::string> languages = oxplatform::PreferredLanguages();
  std::wstring language = languages.empty() || languages.front().empty()
                              ? std::wstring(L"en")
                              : oxhelper::StringToWString(languages.front());
  for (wchar_t& c : language) c = static_cast<wchar_t>(std::towlower(c));
  return language;
}

}  // namespace

OXApplication::OXApplication(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring)
    : m_adjust(std::move(adjust)), m_wiring(std::move(wiring)) {}

OXApplication::~OXApplication() = default;

bool OXApplication::Init() {
  // Screens translate their texts when they load; without the bundle every
  // lookup gives nothing and the ids stay on the screen.
  oxhelper::SetBundleForTranslation(oxplatform::Bundle::mainBundle());
  m_wiring.InstallMainThreadCall();
  try {
    m_endpoint = oxgui::InterProcessGUI::Create(oxgui::InterProcessGUI::kGuiProcessType);
  } catch (const boost::system::system_error& e) {
    oxhelper::LogException(L"Caught exception while creating InterProcessGUI.", e);
    m_endpoint.reset();
    return false;
  }
  oxinterprocessbase::InterProcessBase::SetSharedInstance(m_endpoint);
  m_wiring.Make(m_endpoint);
  m_wiring.Launch();
  return true;
}

void OXApplication::ConnectEndpoint() {
  if (!m_endpoint) return;
  m_endpoint->StartIntraProcessConnection();
  m_endpoint->StartQueuedCommandProcessing(true);
}

void OXApplication::StartUp() {
  StartNetwork();
  // Without an endpoint there is nothing to process.
  if (m_endpoint) m_endpoint->StartQueuedCommandProcessing(true);
}

bool OXApplication::StartNetwork() {
  oxnetwork::InitializeGlobalPointers(std::make_shared<oxconfig::OXNetwork>());
  if (m_adjust) {
    if (const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings()) {
      m_adjust(*settings);
    }
  }
  m_language = ApplicationLanguage();
  if (!oxnetwork::StartupWendrake(m_language, oxnetwork::kNetworkModeInProcess, nullptr)) {
    oxhelper::LogText(L"OXApplication::StartNetwork: StartupWendrake failed", 400);
    return false;
  }
  if (m_endpoint) m_endpoint->StartIntraProcessConnection();
  return true;
}

void OXApplication::CloseChannel() {
  if (m_channelClosed) return;
  m_channelClosed = true;
  if (m_endpoint) m_endpoint->Shutdown(kCloseChannelReason);
}

void OXApplication::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  m_wiring.TakeDown();
  if (m_endpoint) m_endpoint->StartQueuedCommandProcessing(false);
  CloseChannel();
  oxnetwork::ShutdownWendrake();
  // The network stop has stopped and destroyed the I/O service when it ran;
  // when it never started, the endpoint's service goes here.
  oxhelper::ShutdownIOService();
  oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
  m_endpoint.reset();
  oxhelper::DestroyIOService();
}

}  // namespace oxapplication
