#pragma once
// A storyboard segue that shows its destination in a popover on wide layouts
// (the source's horizontal size class regular) from the anchor view's
// bounds, the arrow down, animated, and modally without animation
// otherwise. The source keeps the popover controller while it is shown
// (under kPopoverKey of its view's layer), until its dismissal. Main thread
// only.

#include <memory>

#include "platform/ui/PopoverController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"

namespace oxgui {

class TraitDependendSegue : public oxplatform::StoryboardSegue {
 public:
  static constexpr char kPopoverKey[] = "TraitDependendSegue.popoverController";

  using StoryboardSegue::StoryboardSegue;
  void perform() override;

  std::shared_ptr<oxplatform::View> anchorView;
};

}  // namespace oxgui
