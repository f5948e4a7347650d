#pragma once
// A button whose normal-state title is set by its text id.
#include "platform/ui/Control.h"

namespace oxgui {

class LocalizedButton : public oxplatform::Button {
 public:
  using Button::Button;

  oxplatform::PlatformStringRef titleIDS() const;
  void setTitleIDS(oxplatform::PlatformStringRef titleIDS);

 private:
  oxplatform::PlatformStringRef titleIDS_;
};

}  // namespace oxgui
