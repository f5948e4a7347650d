#pragma once
// Drawing from a view's drawRect: the current context (set by the render
// pass), texts with their attributes, images, fills, and the platform's named
// colours. Main thread only, like the views that draw.
#include "platform/GraphicsContext.h"
#include "platform/Image.h"
#include "platform/Layer.h"
#include "platform/ui/Font.h"

namespace oxplatform {

// The context drawRect draws into; null outside a render pass.
GraphicsContext* CurrentGraphicsContext();
void PushGraphicsContext(GraphicsContext* context);
void PopGraphicsContext();

struct TextAttributes {
  FontRef font;  // none: the system font of 17 points
  ColorRef color;  // none: black
  TextAlignment alignment = TextAlignment::Left;
};

// A text with its attributes, as a drawing text holds it.
struct AttributedString {
  PlatformStringRef string;
  TextAttributes attributes;

  Size size() const;
  void drawInRect(Rect rect) const;
};

// The size of the text drawn with the attributes (0 × 0 for nil).
Size SizeOfText(const PlatformStringRef& text, const TextAttributes& attributes);
// How a text is measured for a size: by line fragments (wrapped at the
// width, as many lines as the text needs) or on one line per "\n"-separated
// part; device metrics change nothing with the fixed metrics.
namespace DrawingOptions {
inline constexpr unsigned kUsesLineFragmentOrigin = 1;
inline constexpr unsigned kUsesFontLeading = 2;
inline constexpr unsigned kUsesDeviceMetrics = 8;
}  // namespace DrawingOptions
// The size of the text within `limit` (a limit of 0 on an axis: none): no
// wider than the limit's width, and no higher than its height.
Size BoundingSizeOfText(const PlatformStringRef& text, Size limit, unsigned options,
                        const TextAttributes& attributes);
// Draw into the current context; nothing outside a render pass.
void DrawTextInRect(const PlatformStringRef& text, Rect rect, const TextAttributes& attributes);
void DrawImageInRect(const ImageRef& image, Rect rect);
void FillRect(Rect rect, const ColorRef& color);

ColorRef ClearColor();
ColorRef WhiteColor();
ColorRef BlackColor();
ColorRef GrayColor();
ColorRef LightGrayColor();
ColorRef GroupTableViewBackgroundColor();
// A colour of red, green and blue from 0 to 255 and alpha from 0 to 1.
ColorRef ColorWithRGB255(double red, double green, double blue, double alpha = 1);

}  // namespace oxplatform
