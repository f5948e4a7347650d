/*
 * Connects a waiting screenshot request to the photo-library watcher. Load wraps the current
 * receiver in a callback and arms the watcher with it, creating the watcher the first time. When
 * the watcher answers, the callback passes the result to that receiver and then calls Answered.
 * m_mutex guards only the watcher pointer, and arming and disarming happen outside it.
 */
#include "remotesupport/screen/CScreenshotLoaderiOS.h"

#include <utility>

#include "core/runtime/Logging.h"

namespace oxremotesupport {

CScreenshotLoaderiOS::CScreenshotLoaderiOS(CScreenshotAssetLibraryLoader::Collaborators collaborators)
    : m_collaborators(std::move(collaborators)) {}

CScreenshotLoaderiOS::~CScreenshotLoaderiOS() {
  std::shared_ptr<CScreenshotAssetLibraryLoader> loader;
  {
    std::lock_guard lock(m_mutex);
    loader = std::move(m_assetLoader);
  }
  // Others may still hold the watcher through AssetLibraryLoader, so letting go of the pointer
  // alone would not be sure to disarm it.
  if (loader) loader->removeCallback();
}

void CScreenshotLoaderiOS::Load() {
  const std::weak_ptr<IReceiveScreenshotFromSystem> receiver = Receiver();
  if (receiver.expired()) {
    oxhelper::LogText(L"Couldn't initiate ScreenshotLoading, because the receiver is NULL !", 300);
    return;
  }
  // The answer goes to the request's own receiver, and then the next request waiting is armed.
  CScreenshotAssetLibraryLoader::Callback callback =
      [receiver, self = weak_from_this()](const oxhelper::ByteArrayTuple& image, std::int32_t width,
                                          std::int32_t height, long error) {
        // Receiver and loader are both held weakly, so an armed callback keeps neither alive.
        // Answered is called even when the receiver has gone.
        if (const auto alive = receiver.lock()) alive->ReceivedScreenshot(image, width, height, error);
        if (const auto loader = self.lock()) loader->Answered(receiver);
      };
  std::shared_ptr<CScreenshotAssetLibraryLoader> loader;
  bool made = false;
  {
    std::lock_guard lock(m_mutex);
    // Only the call that creates the watcher sees made as true, so initWithCallback, which prompts
    // for access, runs once for each watcher.
    if (!m_assetLoader) {
      m_assetLoader = CScreenshotAssetLibraryLoader::Create(m_collaborators);
      made = true;
    }
    loader = m_assetLoader;
  }
  // Arming may call the callback at once (the library refuses access): outside the lock.
  if (made) {
    loader->initWithCallback(std::move(callback), receiver);
  } else {
    loader->updateWithCallback(std::move(callback), receiver);
  }
}

std::shared_ptr<CScreenshotAssetLibraryLoader> CScreenshotLoaderiOS::AssetLibraryLoader() const {
  std::lock_guard lock(m_mutex);
  return m_assetLoader;
}

void CScreenshotLoaderiOS::Disarm(const std::weak_ptr<void>& receiver) {
  if (const auto loader = AssetLibraryLoader()) loader->removeCallbackOf(receiver);
}

std::shared_ptr<IScreenshotLoader> GetScreenshotLoader() {
  static std::mutex mutex;
  static std::weak_ptr<IScreenshotLoader> current;
  // Held across lookup and creation, so two threads asking at once get the same loader.
  std::lock_guard lock(mutex);
  std::shared_ptr<IScreenshotLoader> loader = current.lock();
  if (!loader) {
    loader = std::make_shared<CScreenshotLoaderiOS>();
    current = loader;
  }
  return loader;
}

}  // namespace oxremotesupport
