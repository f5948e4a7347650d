#pragma once

#include "platform/ui/Toolbar.h"

namespace oxgui {

// A transparent toolbar that carries bar button items outside a navigation
// bar: only its items are seen.
class OXBarButtonItemContainer : public oxplatform::Toolbar {
 public:
  explicit OXBarButtonItemContainer(oxplatform::Rect frame = {});
  void drawRect(oxplatform::Rect) override {}
};

}  // namespace oxgui
