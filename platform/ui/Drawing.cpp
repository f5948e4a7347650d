/*
 * Keeps a stack of graphics contexts and draws text, images and fills into the one on top. The
 * draw functions fetch it through CurrentGraphicsContext() and return without drawing when the
 * stack is empty. Each push needs its matching pop, or later drawing lands in the wrong context.
 * Measuring needs no context: it asks the font, with the same fallback font as drawing, so
 * measured and drawn text agree.
 */
#include "platform/ui/Drawing.h"

#include "platform/ui/MainThreadOnly.h"

#include <vector>

namespace oxplatform {
namespace {

// Holds plain pointers and owns nothing, so a pushed context must outlive its pop.
std::vector<GraphicsContext*>& ContextStack() {
  static std::vector<GraphicsContext*> stack;
  return stack;
}

FontRef FontOf(const TextAttributes& attributes) {
  return attributes.font ? attributes.font : Font::systemFontOfSize(17);
}

}  // namespace

GraphicsContext* CurrentGraphicsContext() {
  OX_MAIN_THREAD_ONLY();
  return ContextStack().empty() ? nullptr : ContextStack().back();
}

void PushGraphicsContext(GraphicsContext* context) {
  OX_MAIN_THREAD_ONLY();
  ContextStack().push_back(context);
}

void PopGraphicsContext() {
  OX_MAIN_THREAD_ONLY();
  if (!ContextStack().empty()) ContextStack().pop_back();
}

Size AttributedString::size() const { return SizeOfText(string, attributes); }

void AttributedString::drawInRect(Rect rect) const { DrawTextInRect(string, rect, attributes); }

Size SizeOfText(const PlatformStringRef& text, const TextAttributes& attributes) {
  return FontOf(attributes)->sizeOfText(text);
}

Size BoundingSizeOfText(const PlatformStringRef& text, Size limit, unsigned options,
                        const TextAttributes& attributes) {
  const bool fragments = (options & DrawingOptions::kUsesLineFragmentOrigin) != 0;
  // Without line fragments the width passed is 0, so nothing wraps and the limit only clips the
  // result. Ten regular characters at 20 points are 100 wide: a limit of width 60 gives 60 × 48
  // (two lines) with fragments, 60 × 24 without.
  Size size = FontOf(attributes)->boundingSizeOfText(text, fragments ? limit.width : 0);
  if (limit.width > 0 && size.width > limit.width) size.width = limit.width;
  if (limit.height > 0 && size.height > limit.height) size.height = limit.height;
  return size;
}

void DrawTextInRect(const PlatformStringRef& text, Rect rect, const TextAttributes& attributes) {
  GraphicsContext* context = CurrentGraphicsContext();
  if (!context || !text) return;
  const FontRef font = FontOf(attributes);
  context->drawText(rect, TextDrawing{text, font->fontName(), font->pointSize(),
                                      attributes.color ? attributes.color : BlackColor(), attributes.alignment});
}

void DrawImageInRect(const ImageRef& image, Rect rect) {
  GraphicsContext* context = CurrentGraphicsContext();
  if (context && image) context->drawImage(rect, image);
}

void FillRect(Rect rect, const ColorRef& color) {
  GraphicsContext* context = CurrentGraphicsContext();
  if (!context) return;
  // Saving and restoring keeps the fill colour from leaking into the caller's later drawing.
  context->saveGState();
  context->setFillColor(color);
  context->fillRect(rect);
  context->restoreGState();
}

ColorRef ClearColor() { return MakeColor(0, 0, 0, 0); }
ColorRef WhiteColor() { return MakeColor(1, 1, 1, 1); }
ColorRef BlackColor() { return MakeColor(0, 0, 0, 1); }
ColorRef GrayColor() { return MakeColor(0.5, 0.5, 0.5, 1); }
ColorRef LightGrayColor() { return MakeColor(2.0 / 3, 2.0 / 3, 2.0 / 3, 1); }
ColorRef GroupTableViewBackgroundColor() { return MakeColor(239.0 / 255, 239.0 / 255, 244.0 / 255, 1); }
ColorRef ColorWithRGB255(double red, double green, double blue, double alpha) {
  // Alpha is passed on unscaled, unlike the three colour parts.
  return MakeColor(red / 255, green / 255, blue / 255, alpha);
}

}  // namespace oxplatform
