#pragma once
// A table cell of one of the four styles: a content view with a text label,
// a detail label (right of the text for value 1, left of it for value 2,
// below it for subtitle, none for default) and an image view; an accessory
// (type or view), a selection style, selected, highlighted and editing.
#include <string>

#include "platform/ui/Label.h"

namespace oxplatform {

enum class TableViewCellStyle : int { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
enum class TableViewCellAccessoryType : int {
  None = 0,
  DisclosureIndicator = 1,
  DetailDisclosureButton = 2,
  Checkmark = 3
};
enum class TableViewCellSelectionStyle : int { None = 0, Blue = 1, Gray = 2, Default = 3 };

class TableViewCell : public View {
 public:
  TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);

  TableViewCellStyle style() const;
  const std::string& reuseIdentifier() const;
  std::shared_ptr<View> contentView() const;
  std::shared_ptr<Label> textLabel() const;
  // Null for the default style.
  std::shared_ptr<Label> detailTextLabel() const;
  std::shared_ptr<ImageView> imageView() const;
  TableViewCellAccessoryType accessoryType() const;
  void setAccessoryType(TableViewCellAccessoryType type);
  std::shared_ptr<View> accessoryView() const;
  void setAccessoryView(std::shared_ptr<View> view);
  TableViewCellSelectionStyle selectionStyle() const;
  void setSelectionStyle(TableViewCellSelectionStyle style);
  bool isSelected() const;
  void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const;
  void setHighlighted(bool highlighted, bool animated = false);
  bool isEditing() const;
  void setEditing(bool editing, bool animated = false);
  std::shared_ptr<View> backgroundView() const;
  void setBackgroundView(std::shared_ptr<View> view);

  // Before the table hands the cell out again; the base does nothing.
  virtual void prepareForReuse() {}
  void layoutSubviews() override;

 protected:
  std::string dumpDetails() const override;

 private:
  TableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
  std::shared_ptr<Label> detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
  std::shared_ptr<View> accessoryView_;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
  bool selected_ = false;
  bool highlighted_ = false;
  bool editing_ = false;
  std::shared_ptr<View> backgroundView_;
};

}  // namespace oxplatform
