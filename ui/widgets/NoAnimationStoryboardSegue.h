#pragma once
// A storyboard segue that pushes its destination onto the source's
// navigation controller without animation. Main thread only.

#include "platform/ui/Storyboard.h"

namespace oxgui {

class NoAnimationStoryboardSegue : public oxplatform::StoryboardSegue {
 public:
  using StoryboardSegue::StoryboardSegue;
  void perform() override;
};

}  // namespace oxgui
