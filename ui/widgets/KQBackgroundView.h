#pragma once

#include "platform/ui/View.h"

namespace oxgui {

// A view filled with the application's blue gradient, top to bottom.
class KQBackgroundView : public oxplatform::View {
 public:
  using View::View;
  void drawRect(oxplatform::Rect rect) override;
};

}  // namespace oxgui
