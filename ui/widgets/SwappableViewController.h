#pragma once
// A container that shows one child controller at a time and swaps it when
// one of its segues fires: the first child is added as it is, a later one
// replaces the current child without animation; the same segue again changes
// nothing. A storyboard may preset the segue shown on load.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"

namespace oxgui {

class SwappableViewController : public oxplatform::ViewController {
 public:
  using SwapCallback =
      std::function<void(const std::string& identifier, const std::shared_ptr<oxplatform::ViewController>& destination)>;

  const std::string& currentSegueIdentifier() const { return currentSegueIdentifier_; }
  void setCurrentSegueIdentifier(std::string identifier) { currentSegueIdentifier_ = std::move(identifier); }
  const SwapCallback& swapCallback() const { return swapCallback_; }
  void setSwapCallback(SwapCallback callback) { swapCallback_ = std::move(callback); }

  void viewDidLoad() override;
  void prepareForSegue(oxplatform::StoryboardSegue& segue, const void* sender) override;
  void swapFromViewController(const std::shared_ptr<oxplatform::ViewController>& from,
                              const std::shared_ptr<oxplatform::ViewController>& to);

 private:
  std::string currentSegueIdentifier_;
  SwapCallback swapCallback_;
};

}  // namespace oxgui
