#pragma once
// A navigation item whose title is set by its text id.
#include "platform/ui/BarButtonItem.h"

namespace oxgui {

class LocalizedNavigationItem : public oxplatform::NavigationItem {
 public:
  oxplatform::PlatformStringRef textIDS() const;
  void setTextIDS(oxplatform::PlatformStringRef textIDS);

 private:
  oxplatform::PlatformStringRef textIDS_;
};

}  // namespace oxgui
