// Feeds any text to the product's link handling as a URL the application is
// asked to open. No exception may leave; a text that does not name an
// instant-support link ("oxsqcustomer1://instantsupport") may never be
// refused, and a text without the product's scheme ("oxsqcustomer1://") may
// never raise a box.
//
// Input: the URL text, as it is.
#include "app/OXAppDelegateKQ.h"
#include "fuzz/FuzzSupport.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "platform/MainQueue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace oxfuzz::instant_support_url_fuzz {

void Run(const std::uint8_t* data, std::size_t size) {
  // This thread is the main thread: what the link's handling posts to the
  // main queue runs after each input, as the program's main loop runs it.
  static const bool adopted = (oxplatform::AdoptMainThread(), true);
  (void)adopted;
  static const std::shared_ptr<oxgui::COXMessageBoxHandlerGUI> boxes = [] {
    // The service-session screen belongs to the main thread: this one.
    oxplatform::AdoptMainThread();
    auto handler = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
    oxgui::COXMessageBoxHandlerGUI::Install(handler);
    return handler;
  }();
  const std::string url(reinterpret_cast<const char*>(data), size);
  const auto delegate = std::make_shared<oxapplication::OXAppDelegateKQ>();
  const bool answer = delegate->HandleUrl(url);
  const bool boxShown = !boxes->GetMessageBoxes().empty();
  boxes->CloseAllMessageBoxes();
  oxplatform::RunMainQueueUntilIdle();
  if (!answer && url.find("oxsqcustomer1://instantsupport") == std::string::npos) std::abort();
  if (boxShown && url.find("oxsqcustomer1://") == std::string::npos) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] { Run(data, size); });
}

}  // namespace oxfuzz::instant_support_url_fuzz
