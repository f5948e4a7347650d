#pragma once
// A view over the application's background image ("background.png", loaded
// once for all of them): left-aligned while the interface is in landscape,
// top-aligned otherwise.

#include <memory>

#include "platform/ui/Label.h"

namespace oxgui {

class OXBackgroundView : public oxplatform::View {
 public:
  explicit OXBackgroundView(oxplatform::Rect frame = {});

  std::shared_ptr<oxplatform::ImageView> backgroundView() const { return m_backgroundView; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<oxplatform::ImageView> m_backgroundView;
};

}  // namespace oxgui
