/*
 * Holds the GUI backend's root and the URL opener in two globals that are installed and taken out
 * as a pair under one mutex. The getters hand out copies, so a caller keeps what it got even when
 * a shutdown or a new root follows. Building, shutting down and releasing happen outside the lock.
 */
#include "app/ModelLocator.h"

#include <mutex>
#include <utility>

#include "app/BackendRootQuick.h"
#include "core/runtime/IOServiceStrandDispatcher.h"
#include "core/runtime/StringConversion.h"
#include "platform/Application.h"

namespace oxmodellocator {

namespace {

std::mutex g_mutex;
std::shared_ptr<IBackendRoot> g_backendRoot;  // under g_mutex
ModelLocator::UrlOpener g_urlOpener;          // under g_mutex

}  // namespace

std::shared_ptr<IBackendRoot> ModelLocator::GetBackendRoot() {
  std::lock_guard lock(g_mutex);
  return g_backendRoot;
}

ModelLocator::UrlOpener ModelLocator::GetUrlOpener() {
  std::lock_guard lock(g_mutex);
  return g_urlOpener;
}

void ModelLocator::CreateBackendRoot(std::shared_ptr<oxclientbase::IDispatcher> dispatcher,
                                     std::shared_ptr<oxhelper::ISettings> userSettings,
                                     boost::asio::io_context& service,
                                     const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint) {
  auto strand = std::make_shared<oxguibackend::IOServiceStrandDispatcher>(service);
  std::shared_ptr<IBackendRoot> root = std::make_shared<Detail::BackendRootQuick>(
      std::move(dispatcher), std::move(strand), std::move(userSettings), endpoint);
  UrlOpener opener = [](const std::wstring& url) {
    return oxplatform::Application::Shared().openURL(oxhelper::WString2Utf8(url, true));
  };
  // What was installed before goes after the lock is released.
  std::lock_guard lock(g_mutex);
  // After the swap the locals hold the previous pair. They were declared before the lock, so they
  // are destroyed after it.
  std::swap(g_backendRoot, root);
  std::swap(g_urlOpener, opener);
}

void ModelLocator::ShutdownBackendRoot() {
  std::shared_ptr<IBackendRoot> root;
  UrlOpener opener;
  {
    std::lock_guard lock(g_mutex);
    std::swap(g_backendRoot, root);
    std::swap(g_urlOpener, opener);
  }
  // A second shutdown finds a null root here, the cast gives null and nothing is called.
  if (const auto quick = std::dynamic_pointer_cast<Detail::BackendRootQuick>(root)) quick->Shutdown();
}

}  // namespace oxmodellocator
