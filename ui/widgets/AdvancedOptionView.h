#pragma once
// The two views of an option list's rows: AdvancedOptionView, a row's title
// (system font 14, white, inset from the view by top 0, left 30, bottom 10,
// right 10), and AdvancedOptionTitelView, a section's title (bold system
// font 12, white, inset by top 10, left 10, bottom 3, right 10) with a white
// line 2 points high across the full width at y = 40. Both are clear.

#include <memory>

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace oxgui {

class AdvancedOptionView : public oxplatform::View {
 public:
  static std::shared_ptr<AdvancedOptionView> initWithFrame(oxplatform::Rect frame);

  explicit AdvancedOptionView(oxplatform::Rect frame = {});
  void setTitel(oxplatform::PlatformStringRef title);
  const std::shared_ptr<oxplatform::Label>& subTitelLabel() const { return m_subTitelLabel; }

 private:
  void setupView();

  std::shared_ptr<oxplatform::Label> m_subTitelLabel;
};

class AdvancedOptionTitelView : public oxplatform::View {
 public:
  static std::shared_ptr<AdvancedOptionTitelView> initWithFrame(oxplatform::Rect frame);

  explicit AdvancedOptionTitelView(oxplatform::Rect frame = {});
  void setTitel(oxplatform::PlatformStringRef title);
  const std::shared_ptr<oxplatform::Label>& titelLabel() const { return m_titelLabel; }
  const std::shared_ptr<oxplatform::View>& line() const { return m_line; }

 private:
  void setupView();

  std::shared_ptr<oxplatform::Label> m_titelLabel;
  std::shared_ptr<oxplatform::View> m_line;
};

}  // namespace oxgui
