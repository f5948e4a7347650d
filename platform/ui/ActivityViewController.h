#pragma once
#include "platform/UserDefaults.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <string>
#include <vector>

namespace oxplatform {

// The platform's share sheet: the items to share; presented as a popover.
// The user finishes it with an activity (or cancels): the sheet is dismissed,
// then the completion handler learns the activity and whether it completed.
class ActivityViewController : public ViewController {
 public:
  using CompletionHandler = std::function<void(const std::string& activityType, bool completed)>;

  explicit ActivityViewController(std::vector<Object> activityItems);

  const std::vector<Object>& activityItems() const;
  void setCompletionWithItemsHandler(CompletionHandler handler);
  // The user's choice; false when the sheet is not presented.
  bool completeByUser(const std::string& activityType, bool completed);

 private:
  std::vector<Object> items_;
  CompletionHandler completion_;
};

}  // namespace oxplatform
