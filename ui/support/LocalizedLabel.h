#pragma once
// A label whose text is set by its text id (as storyboards set it): the
// looked-up text is shown at once and not again.
#include "platform/ui/Label.h"

namespace oxgui {

class LocalizedLabel : public oxplatform::Label {
 public:
  using Label::Label;

  oxplatform::PlatformStringRef textIDS() const;
  void setTextIDS(oxplatform::PlatformStringRef textIDS);

 private:
  oxplatform::PlatformStringRef textIDS_;
};

}  // namespace oxgui
