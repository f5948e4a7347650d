#pragma once
// Hands a file to another application: the options menu, shown from a bar
// button item, lists the applications that take the file and the user's
// choice opens it there. Whether one takes it is the taker's answer, which
// tests set; by default the file goes to Application::openURL (the program
// prints "open URL ..."). Main thread only.
#include <functional>
#include <memory>

#include "platform/UserDefaults.h"
#include "platform/ui/BarButtonItem.h"

namespace oxplatform {

class DocumentInteractionController {
 public:
  // Whether an application took the file (and opened it).
  using Taker = std::function<bool(const URL& url)>;

  static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(URL url);
  // Replaces the taker; an empty one restores the default.
  static void setTaker(Taker taker);

  explicit DocumentInteractionController(URL url);
  const URL& URLOfFile() const { return url_; }

  // Shows the menu from the item and, as the user picks the taker, hands the
  // file over. False when no application takes the file: no menu is shown.
  bool presentOptionsMenuFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);
  // The item of the last menu shown; null before one.
  const std::shared_ptr<BarButtonItem>& presentedFromItem() const { return item_; }

 private:
  URL url_;
  std::shared_ptr<BarButtonItem> item_;
};

}  // namespace oxplatform
