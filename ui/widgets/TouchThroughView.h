#pragma once
// A view that lets touches on its own empty area fall through to the views
// below it; touches on its subviews reach those subviews.

#include <memory>

#include "platform/ui/View.h"

namespace oxgui {

class TouchThroughView : public oxplatform::View {
 public:
  using View::View;
  std::shared_ptr<oxplatform::View> hitTest(oxplatform::Point point, const void* event) override;
};

}  // namespace oxgui
