#pragma once
// A label: one text with font, colour and alignment, drawn into its bounds
// (vertically centred). numberOfLines 0 wraps at the label's width.
#include "platform/ui/Drawing.h"
#include "platform/ui/View.h"

namespace oxplatform {

// Where a text that does not fit is wrapped or cut.
enum class LineBreakMode : int {
  WordWrapping = 0,
  CharWrapping = 1,
  Clipping = 2,
  TruncatingHead = 3,
  TruncatingTail = 4,
  TruncatingMiddle = 5,
};

class Label : public View {
 public:
  explicit Label(Rect frame = {});

  PlatformStringRef text() const;
  void setText(PlatformStringRef text);
  // The system font of 17 points unless set.
  FontRef font() const;
  void setFont(FontRef font);
  // Black unless set.
  ColorRef textColor() const;
  void setTextColor(ColorRef color);
  TextAlignment textAlignment() const;
  void setTextAlignment(TextAlignment alignment);
  int numberOfLines() const;
  void setNumberOfLines(int lines);
  // Kept for the look: the fixed metrics measure every text in full.
  LineBreakMode lineBreakMode() const;
  void setLineBreakMode(LineBreakMode mode);
  double minimumFontSize() const;
  void setMinimumFontSize(double size);

  Size sizeThatFits(Size size) const override;
  void drawRect(Rect rect) override;
  // Draws the text in the rectangle; drawRect calls it with the bounds.
  virtual void drawTextInRect(Rect rect);

  bool answersShownText(ShownText kind) const override { return kind == ShownText::Text; }
  PlatformStringRef shownText(ShownText kind) const override;
  void setShownText(ShownText kind, PlatformStringRef text) override;

 private:
  PlatformStringRef text_;
  FontRef font_;
  ColorRef textColor_;
  TextAlignment alignment_ = TextAlignment::Left;
  int numberOfLines_ = 1;
  LineBreakMode lineBreakMode_ = LineBreakMode::TruncatingTail;
  double minimumFontSize_ = 0;
};

// An image view: its image drawn as its content mode places it.
class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {});
  // The frame is the image's size at the origin.
  explicit ImageView(ImageRef image);

  ImageRef image() const;
  void setImage(ImageRef image);
  ImageRef highlightedImage() const;
  void setHighlightedImage(ImageRef image);
  bool isHighlighted() const;
  void setHighlighted(bool highlighted);

  Size sizeThatFits(Size size) const override;
  void drawRect(Rect rect) override;

 protected:
  std::string dumpDetails() const override;

 private:
  ImageRef image_;
  ImageRef highlightedImage_;
  bool highlighted_ = false;
};

}  // namespace oxplatform
