/*
 * Holds what a text label and an image view show, and measures and draws it. Setters store their
 * value, and those for the text, its look and the plain image also ask for a redraw, which comes
 * back through drawRect. A label measures for sizeThatFits and for drawing with the same font
 * fallback and the same width rule, so the two must change together.
 */
#include "platform/ui/Label.h"

#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

Label::Label(Rect frame) : View(frame) {}

PlatformStringRef Label::text() const {
  OX_MAIN_THREAD_ONLY();
  return text_;
}

void Label::setText(PlatformStringRef text) {
  OX_MAIN_THREAD_ONLY();
  text_ = std::move(text);
  setNeedsDisplay();
}

FontRef Label::font() const {
  OX_MAIN_THREAD_ONLY();
  // The default isn't stored: font_ stays null until set, and setting null brings the default
  // back. Measuring and drawing therefore call font() and don't read the field.
  return font_ ? font_ : Font::systemFontOfSize(17);
}

void Label::setFont(FontRef font) {
  OX_MAIN_THREAD_ONLY();
  font_ = std::move(font);
  setNeedsDisplay();
}

ColorRef Label::textColor() const {
  OX_MAIN_THREAD_ONLY();
  return textColor_ ? textColor_ : BlackColor();
}

void Label::setTextColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  textColor_ = std::move(color);
  setNeedsDisplay();
}

TextAlignment Label::textAlignment() const {
  OX_MAIN_THREAD_ONLY();
  return alignment_;
}

void Label::setTextAlignment(TextAlignment alignment) {
  OX_MAIN_THREAD_ONLY();
  alignment_ = alignment;
  setNeedsDisplay();
}

int Label::numberOfLines() const {
  OX_MAIN_THREAD_ONLY();
  return numberOfLines_;
}

void Label::setNumberOfLines(int lines) {
  OX_MAIN_THREAD_ONLY();
  numberOfLines_ = lines;
}

LineBreakMode Label::lineBreakMode() const {
  OX_MAIN_THREAD_ONLY();
  return lineBreakMode_;
}

void Label::setLineBreakMode(LineBreakMode mode) {
  OX_MAIN_THREAD_ONLY();
  lineBreakMode_ = mode;
}

double Label::minimumFontSize() const {
  OX_MAIN_THREAD_ONLY();
  return minimumFontSize_;
}

void Label::setMinimumFontSize(double size) {
  OX_MAIN_THREAD_ONLY();
  minimumFontSize_ = size;
}

Size Label::sizeThatFits(Size size) const {
  OX_MAIN_THREAD_ONLY();
  // Only a count of 1 passes 0 in place of the width; other counts pass the width, so 0 and 2
  // measure alike.
  return font()->boundingSizeOfText(text_, numberOfLines_ == 1 ? 0 : size.width);
}

void Label::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  drawTextInRect(rect);
}

void Label::drawTextInRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  if (!text_ || text_->Length() == 0) return;
  const Size needed = font()->boundingSizeOfText(text_, numberOfLines_ == 1 ? 0 : rect.width);
  // Held to the rectangle's height so that the centring offset can't turn negative. A text 20 high
  // in a rectangle 50 high starts 15 below its top.
  const double height = std::min(needed.height, rect.height);
  DrawTextInRect(text_, {rect.x, rect.y + (rect.height - height) / 2, rect.width, height},
                 TextAttributes{font(), textColor(), alignment_});
}

PlatformStringRef Label::shownText(ShownText kind) const { return kind == ShownText::Text ? text() : nullptr; }

void Label::setShownText(ShownText kind, PlatformStringRef text) {
  // Other kinds are ignored here and read as null above, in step with answersShownText.
  if (kind == ShownText::Text) setText(std::move(text));
}

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

// The base takes the image's size before the body moves the image away; a null image gives an
// empty frame.
ImageView::ImageView(ImageRef image)
    : View(Rect{0, 0, image ? image->size().width : 0, image ? image->size().height : 0}) {
  setUserInteractionEnabled(false);
  image_ = std::move(image);
}

ImageRef ImageView::image() const {
  OX_MAIN_THREAD_ONLY();
  return image_;
}

void ImageView::setImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  image_ = std::move(image);
  setNeedsDisplay();
}

ImageRef ImageView::highlightedImage() const {
  OX_MAIN_THREAD_ONLY();
  return highlightedImage_;
}

void ImageView::setHighlightedImage(ImageRef image) {
  OX_MAIN_THREAD_ONLY();
  highlightedImage_ = std::move(image);
}

bool ImageView::isHighlighted() const {
  OX_MAIN_THREAD_ONLY();
  return highlighted_;
}

void ImageView::setHighlighted(bool highlighted) {
  OX_MAIN_THREAD_ONLY();
  highlighted_ = highlighted;
}

Size ImageView::sizeThatFits(Size) const {
  OX_MAIN_THREAD_ONLY();
  // The offered size and the highlighted image play no part.
  return image_ ? image_->size() : Size{};
}

void ImageView::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  // A highlighted view without a highlighted image falls back to the plain one.
  const ImageRef shown = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
  if (shown) DrawImageInRect(shown, RectForContentMode(contentMode(), shown->size(), rect));
}

std::string ImageView::dumpDetails() const { return image_ ? " image=\"" + image_->name() + "\"" : std::string(); }

}  // namespace oxplatform
