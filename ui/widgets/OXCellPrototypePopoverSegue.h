#pragma once
// A storyboard segue for prototype cells: presents its popover controller
// (set by the presenting controller before the segue runs) from the anchor
// view's bounds, the arrow up or down, animated. Main thread only.

#include <memory>

#include "platform/ui/PopoverController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/View.h"

namespace oxgui {

class OXCellPrototypePopoverSegue : public oxplatform::StoryboardSegue {
 public:
  using StoryboardSegue::StoryboardSegue;
  void perform() override;

  std::shared_ptr<oxplatform::View> anchorView;
  std::shared_ptr<oxplatform::PopoverController> popoverController;
};

}  // namespace oxgui
