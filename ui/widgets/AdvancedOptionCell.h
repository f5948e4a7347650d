#pragma once
// The cells of an option list: AdvancedOptionCell shows a row's title in an
// AdvancedOptionView, AdvancedOptionTitelCell a section's title in an
// AdvancedOptionTitelView; each is a default-style cell 40 points high whose
// view spans the content view's width (and follows it). An accessory view is
// not the platform's: it goes into the cell at (cell width - 60, -10, 50, 50),
// following the right edge, in front of everything.

#include <memory>

#include "platform/ui/View.h"
#include "ui/widgets/AdvancedOptionView.h"
#include "ui/widgets/OXTableViewCell.h"

namespace oxgui {

class AdvancedOptionCell : public OXTableViewCell {
 public:
  static constexpr double kHeight = 40;

  static std::shared_ptr<AdvancedOptionCell> initWithTitel(oxplatform::PlatformStringRef title);

  explicit AdvancedOptionCell(oxplatform::PlatformStringRef title);
  // Null does nothing.
  void setAccessoryView(const std::shared_ptr<oxplatform::View>& view);
  const std::shared_ptr<AdvancedOptionView>& optionView() const { return m_contentView; }

 private:
  std::shared_ptr<AdvancedOptionView> m_contentView;
};

class AdvancedOptionTitelCell : public OXTableViewCell {
 public:
  static std::shared_ptr<AdvancedOptionTitelCell> initWithTitel(oxplatform::PlatformStringRef title);

  explicit AdvancedOptionTitelCell(oxplatform::PlatformStringRef title);
  // Null does nothing.
  void setAccessoryView(const std::shared_ptr<oxplatform::View>& view);
  const std::shared_ptr<AdvancedOptionTitelView>& optionView() const { return m_contentView; }

 private:
  std::shared_ptr<AdvancedOptionTitelView> m_contentView;
};

}  // namespace oxgui
