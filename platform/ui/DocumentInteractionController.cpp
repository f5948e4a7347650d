#include "platform/ui/DocumentInteractionController.h"

#include <utility>

#include "platform/Application.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

namespace {

// Like the controllers it serves, the taker belongs to the main thread.
DocumentInteractionController::Taker g_taker;

}  // namespace

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::interactionControllerWithURL(URL url) {
  return std::make_shared<DocumentInteractionController>(std::move(url));
}

void DocumentInteractionController::setTaker(Taker taker) {
  OX_MAIN_THREAD_ONLY();
  g_taker = std::move(taker);
}

DocumentInteractionController::DocumentInteractionController(URL url) : url_(std::move(url)) {}

bool DocumentInteractionController::presentOptionsMenuFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item,
                                                                        bool animated) {
  OX_MAIN_THREAD_ONLY();
  (void)animated;
  // A copy: the taker may replace itself.
  const Taker taker = g_taker;
  const bool taken = taker ? taker(url_) : Application::Shared().openURL(url_.absoluteString());
  if (taken) item_ = item;
  return taken;
}

}  // namespace oxplatform
