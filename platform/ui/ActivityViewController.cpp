/*
 * Holds the items to share and reports the user's choice: a presented sheet is dismissed first,
 * then the stored handler runs, if one is set.
 */
#include "platform/ui/ActivityViewController.h"

#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

ActivityViewController::ActivityViewController(std::vector<Object> activityItems) : items_(std::move(activityItems)) {
  setModalPresentationStyle(ModalPresentationStyle::Popover);
}

const std::vector<Object>& ActivityViewController::activityItems() const {
  OX_MAIN_THREAD_ONLY();
  return items_;
}

void ActivityViewController::setCompletionWithItemsHandler(CompletionHandler handler) {
  OX_MAIN_THREAD_ONLY();
  completion_ = std::move(handler);
}

bool ActivityViewController::completeByUser(const std::string& activityType, bool completed) {
  OX_MAIN_THREAD_ONLY();
  if (!presentingViewController()) return false;
  // Dismissal may drop the last other owner, and completion_ is still read after it.
  const std::shared_ptr<ActivityViewController> keep = SharedAs<ActivityViewController>();
  dismissViewControllerAnimated(true);
  // Runs a copy, since the handler may set a new one meanwhile.
  if (const CompletionHandler handler = completion_) handler(activityType, completed);
  return true;
}

}  // namespace oxplatform
