#include "app/AppViewModelKQ.h"

#include <boost/asio/post.hpp>

#include <utility>

#include "core/runtime/Edition.h"
#include "core/runtime/OXSingleton.h"
#include "platform/MainQueue.h"

namespace oxapplication {

AppViewModelKQ::AppViewModelKQ(OXApplication::NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring)
    : m_application(std::make_shared<OXApplicationKQ>(std::move(adjust), std::move(wiring))) {}

void AppViewModelKQ::applicationStarted() {
  oxhelper::SetEdition(kEdition);
  // Init sets the translation bundle before anything of the GUI side exists.
  m_application->Init();
  // The network side starts once the delegate's launch has returned.
  boost::asio::post(oxplatform::MainQueue(), [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->startupWendrake();
  });
}

void AppViewModelKQ::startupWendrake() {
  if (!m_application || m_terminated) return;
  m_application->StartUp();
  if (m_finished) m_finished();
}

void AppViewModelKQ::applicationWillTerminate() {
  if (!m_application || m_terminated) return;
  m_terminated = true;
  m_application->Shutdown();
  OXSingleton::resetSharedInstances();
}

}  // namespace oxapplication
