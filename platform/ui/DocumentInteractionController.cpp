#include "platform/ui/DocumentInteractionController.h"

#include <mutex>
#include <utility>

#include "platform/Application.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

namespace {

std::mutex g_takerMutex;
DocumentInteractionController::Taker g_taker;

DocumentInteractionController::Taker CurrentTaker() {
  std::lock_guard lock(g_takerMutex);
  return g_taker;
}

}  // namespace

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::interactionControllerWithURL(URL url) {
  return std::make_shared<DocumentInteractionController>(std::move(url));
}

void DocumentInteractionController::setTaker(Taker taker) {
  std::lock_guard lock(g_takerMutex);
  g_taker = std::move(taker);
}

DocumentInteractionController::DocumentInteractionController(URL url) : url_(std::move(url)) {}

bool DocumentInteractionController::presentOptionsMenuFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item,
                                                                        bool animated) {
  OX_MAIN_THREAD_ONLY();
  (void)animated;
  const Taker taker = CurrentTaker();
  const bool taken = taker ? taker(url_) : Application::Shared().openURL(url_.absoluteString());
  if (taken) item_ = item;
  return taken;
}

}  // namespace oxplatform
