#pragma once
// A text view: a scrolling text with font, colour, alignment, the kinds of
// data it detects, an inset between its bounds and its text container, and
// a content size that follows the text (its lines at the view's width less
// the insets, plus the insets) whenever the text, the font, the insets or
// the width change. A subclass may take over setContentSize and setBounds.
// An editable view takes the user's typing at its selection and posts
// kTextViewTextDidChangeNotification (the view as object).
#include "platform/ui/Drawing.h"
#include "platform/ui/TableView.h"

namespace oxplatform {

inline constexpr char kTextViewTextDidChangeNotification[] = "UITextViewTextDidChangeNotification";

// The kinds of data a text view turns into links; the platform's values.
namespace DataDetectorTypes {
inline constexpr unsigned kNone = 0;
inline constexpr unsigned kPhoneNumber = 1;
inline constexpr unsigned kLink = 2;
inline constexpr unsigned kAddress = 4;
inline constexpr unsigned kCalendarEvent = 8;
inline constexpr unsigned kAll = ~0u;
}  // namespace DataDetectorTypes

class TextView : public ScrollView {
 public:
  explicit TextView(Rect frame = {});

  // Never null; "" until set.
  PlatformStringRef text() const;
  void setText(PlatformStringRef text);
  // The system font of 12 points unless set.
  FontRef font() const;
  void setFont(FontRef font);
  ColorRef textColor() const;
  void setTextColor(ColorRef color);
  TextAlignment textAlignment() const;
  void setTextAlignment(TextAlignment alignment);
  unsigned dataDetectorTypes() const;
  void setDataDetectorTypes(unsigned types);
  // True unless set.
  bool isEditable() const;
  void setEditable(bool editable);
  bool isSelectable() const;
  void setSelectable(bool selectable);
  // Top and bottom 8, left and right 0 unless set.
  EdgeInsets textContainerInset() const;
  void setTextContainerInset(EdgeInsets inset);
  // The selection in UTF-16 units; the caret stands at the end of a text set
  // in code.
  Range selectedRange() const;
  void setSelectedRange(Range range);

  // The content size for a view of the width: see the header.
  Size sizeThatFits(Size size) const override;
  // A content size set in code stands until the text, the font, the insets
  // or the width change.
  void setContentSize(Size size) override;
  void layoutSubviews() override;
  void drawRect(Rect rect) override;

  bool canBecomeFirstResponder() const override;
  // The user types (or pastes) the text at the selection: false when the
  // view is not editable or is hidden.
  bool insertTextByUser(const PlatformStringRef& text);

  bool answersShownText(ShownText kind) const override { return kind == ShownText::Text; }
  PlatformStringRef shownText(ShownText kind) const override;
  void setShownText(ShownText kind, PlatformStringRef text) override;

 protected:
  std::string dumpDetails() const override;

 private:
  // The content size the text asks for at the current width.
  void TextChanged();

  PlatformStringRef text_;
  FontRef font_;
  ColorRef textColor_;
  TextAlignment alignment_ = TextAlignment::Left;
  unsigned dataDetectorTypes_ = DataDetectorTypes::kNone;
  bool editable_ = true;
  bool selectable_ = true;
  EdgeInsets textContainerInset_{8, 0, 8, 0};
  Range selection_;
  // The width the content size was last measured for (a new width measures again).
  double measuredWidth_ = -1;
};

}  // namespace oxplatform
