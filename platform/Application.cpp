#include "platform/Application.h"

namespace oxplatform {

Application& Application::Shared() {
  static Application application;
  return application;
}

InterfaceOrientation Application::statusBarOrientation() const { return statusBarOrientation_.load(); }

void Application::setStatusBarOrientation(InterfaceOrientation orientation) { statusBarOrientation_.store(orientation); }

}  // namespace oxplatform
