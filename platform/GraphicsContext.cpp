/*
 * Records drawing calls as operations in device coordinates and, when the context wraps a bitmap,
 * also writes rectangle fills, clears and images into its memory. Each call takes its geometry
 * through the current transform in state_ and appends to operations_, which Describe prints;
 * strokes, text, gradients and paths are only recorded. A path is gathered in path_ by addPath
 * until fillPath or strokePath takes it, and saving or restoring the state leaves it alone. The
 * pixel code has a direct row loop for transforms that only move, and otherwise tests pixel
 * centres through the inverse transform.
 */
#include "platform/GraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/PngCodec.h"

namespace oxplatform {
namespace {

std::string DrawingNumberText(double value) {
  char buffer[32];
  // %g keeps six significant digits and drops trailing zeros, so 0.50 gives "0.5" and 1234567
  // gives "1.23457e+06".
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string PointText(Point p) { return "(" + DrawingNumberText(p.x) + ", " + DrawingNumberText(p.y) + ")"; }

const char* AlignmentName(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::Center:
      return "center";
    case TextAlignment::Right:
      return "right";
    default:
      return "left";
  }
}

// The box around a rectangle's corners through the transform.
Rect TransformedBox(const Rect& rect, const AffineTransform& t) {
  // All four corners are needed, as a rotation can make any of them the extreme one. With a=0,
  // b=1, c=-1, d=0 the rectangle (0, 0, 2, 1) becomes (-1, 0, 1, 2).
  const Point a = ApplyAffineTransform(t, rect.origin());
  const Point b = ApplyAffineTransform(t, {rect.maxX(), rect.maxY()});
  const Point c = ApplyAffineTransform(t, {rect.maxX(), rect.minY()});
  const Point d = ApplyAffineTransform(t, {rect.minX(), rect.maxY()});
  const double x0 = std::min({a.x, b.x, c.x, d.x}), x1 = std::max({a.x, b.x, c.x, d.x});
  const double y0 = std::min({a.y, b.y, c.y, d.y}), y1 = std::max({a.y, b.y, c.y, d.y});
  return {x0, y0, x1 - x0, y1 - y0};
}

// The path with its points through the transform (a rectangle, and the
// rectangle an oval fills, as the box around its corners; an arc's radius by
// the transform's mean scale).
Path TransformedPath(const Path& path, const AffineTransform& t) {
  Path out;
  // The root of the determinant's size is the mean scale: scaling by 2 across and 8 down gives 4.
  // fabs is needed because a mirroring transform has a negative determinant.
  const double scale = std::sqrt(std::fabs(t.a * t.d - t.b * t.c));
  for (const Path::Element& e : path.elements()) {
    switch (e.kind) {
      case Path::ElementKind::MoveTo:
        out.moveTo(ApplyAffineTransform(t, e.point));
        break;
      case Path::ElementKind::LineTo:
        out.addLineTo(ApplyAffineTransform(t, e.point));
        break;
      case Path::ElementKind::Rect:
        out.addRect(TransformedBox(e.rect, t));
        break;
      case Path::ElementKind::Oval:
        out.addOval(TransformedBox(e.rect, t));
        break;
      case Path::ElementKind::Arc:
        out.addArc(ApplyAffineTransform(t, e.point), e.radius * scale, e.startAngle, e.endAngle, e.clockwise);
        break;
      case Path::ElementKind::Close:
        out.closeSubpath();
        break;
    }
  }
  return out;
}

// The PNG file's picture in pixels; null when it cannot be read or decoded.
ImageRef DecodeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PngCodec::Pixels pixels;
  std::string error;
  // A file that cannot be opened reads as no bytes, so the empty check covers a missing file as
  // well as an empty one.
  if (bytes.empty() || !PngCodec::Decode(bytes.data(), bytes.size(), PngCodec::kMaxSide, pixels, error)) return nullptr;
  return Image::imageWithPixels(pixels.width, pixels.height, std::move(pixels.rgba),
                                pixels.hasAlpha ? BitmapInfo::kAlphaLast : BitmapInfo::kAlphaNone);
}

std::vector<GraphicsContext*>& CurrentContextStack() {
  // Each thread has its own stack, so a context made current on one thread is not current on
  // another. The stack holds plain pointers without retaining them; a pushed context must stay
  // alive until it is popped.
  thread_local std::vector<GraphicsContext*> stack;
  return stack;
}

}  // namespace

AffineTransform AffineTransformConcat(const AffineTransform& t, const AffineTransform& then) {
  // The result applies `t` first and `then` second. Moving by (1, 0) and then scaling by 2 gives
  // tx = 1 * 2 = 2; in the other order tx would be 1.
  return {t.a * then.a + t.b * then.c,
          t.a * then.b + t.b * then.d,
          t.c * then.a + t.d * then.c,
          t.c * then.b + t.d * then.d,
          t.tx * then.a + t.ty * then.c + then.tx,
          t.tx * then.b + t.ty * then.d + then.ty};
}

Point ApplyAffineTransform(const AffineTransform& t, Point p) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

bool AffineTransformInvert(const AffineTransform& t, AffineTransform& inverse) {
  const double det = t.a * t.d - t.b * t.c;
  // A zero determinant flattens the plane and cannot be undone; the finite check also catches NaN
  // and overflow. The output becomes the identity, so callers must look at the result to tell
  // failure from a real inverse.
  if (det == 0 || !std::isfinite(det)) {
    inverse = AffineTransform{};
    return false;
  }
  // `inverse` must not be the same object as `t`, whose fields are still read after these writes.
  inverse.a = t.d / det;
  inverse.b = -t.b / det;
  inverse.c = -t.c / det;
  inverse.d = t.a / det;
  // The translation is undone through the inverted linear part, so a to d must be set before this.
  // For a scale of 2 with tx = 10, inverse.a is 0.5 and inverse.tx is -5.
  inverse.tx = -(inverse.a * t.tx + inverse.c * t.ty);
  inverse.ty = -(inverse.b * t.tx + inverse.d * t.ty);
  return true;
}

void PushCurrentContext(GraphicsContext* context) { CurrentContextStack().push_back(context); }

void PopCurrentContext() {
  // A pop without a matching push is ignored.
  if (!CurrentContextStack().empty()) CurrentContextStack().pop_back();
}

GraphicsContext* CurrentContext() {
  const auto& stack = CurrentContextStack();
  return stack.empty() ? nullptr : stack.back();
}

std::string Describe(const ColorRef& color) {
  if (!color) return "none";
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "rgba(%.3f, %.3f, %.3f, %.3f)", color->red, color->green, color->blue,
                color->alpha);
  return buffer;
}

Path Path::translated(double dx, double dy) const {
  Path moved = *this;
  // Points and rectangles are both shifted whatever the element's kind, which spares a switch; the
  // field a kind doesn't use is merely carried along. Radii and angles don't change under a move.
  for (Element& e : moved.elements_) {
    e.point.x += dx;
    e.point.y += dy;
    e.rect = e.rect.offsetBy(dx, dy);
  }
  return moved;
}

Path Path::scaled(double factor, Point about) const {
  Path scaled = *this;
  // Only the distance from `about` is scaled, so that point stays put: about 10 with factor 2, 13
  // becomes 16.
  const auto scale = [&](Point p) { return Point{about.x + (p.x - about.x) * factor, about.y + (p.y - about.y) * factor}; };
  for (Element& e : scaled.elements_) {
    e.point = scale(e.point);
    const Point origin = scale(e.rect.origin());
    e.rect = Rect{origin.x, origin.y, e.rect.width * factor, e.rect.height * factor};
    e.radius *= factor;
  }
  return scaled;
}

namespace {

// The outline as closed polygons, arcs and ovals in short straight steps.
std::vector<std::vector<Point>> Flatten(const std::vector<Path::Element>& elements) {
  constexpr int kStepsPerTurn = 256;
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<std::vector<Point>> polygons;
  std::vector<Point> current;
  const auto finish = [&] {
    // Fewer than three points enclose no area, so such an outline is dropped.
    if (current.size() >= 3) polygons.push_back(current);
    current.clear();
  };
  for (const Path::Element& e : elements) {
    switch (e.kind) {
      case Path::ElementKind::MoveTo:
        finish();
        current.push_back(e.point);
        break;
      case Path::ElementKind::LineTo:
        current.push_back(e.point);
        break;
      case Path::ElementKind::Rect:
        // A rectangle is a polygon of its own, so the outline in progress ends here rather than
        // being joined to it.
        finish();
        polygons.push_back({e.rect.origin(), {e.rect.maxX(), e.rect.y}, {e.rect.maxX(), e.rect.maxY()},
                            {e.rect.x, e.rect.maxY()}});
        break;
      case Path::ElementKind::Oval: {
        finish();
        std::vector<Point> oval;
        // The first point isn't repeated at the end, because containsPoint joins the last point to
        // the first.
        for (int i = 0; i < kStepsPerTurn; ++i) {
          const double angle = kTwoPi * i / kStepsPerTurn;
          oval.push_back({e.rect.midX() + e.rect.width / 2 * std::cos(angle),
                          e.rect.midY() + e.rect.height / 2 * std::sin(angle)});
        }
        polygons.push_back(std::move(oval));
        break;
      }
      case Path::ElementKind::Arc: {
        double sweep = e.endAngle - e.startAngle;
        // Clockwise means growing angles, as y grows downwards. Whole turns are added only while
        // the sweep has the wrong sign: clockwise from 0 to -pi/2 becomes 3/2 pi, three quarters
        // of a turn.
        if (e.clockwise) {
          while (sweep < 0) sweep += kTwoPi;
        } else {
          while (sweep > 0) sweep -= kTwoPi;
        }
        // The step count follows the sweep, so a quarter turn takes 64 steps. At least one step
        // keeps the division by `steps` below defined when the sweep is zero.
        const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / kTwoPi * kStepsPerTurn)));
        for (int i = 0; i <= steps; ++i) {
          const double angle = e.startAngle + sweep * i / steps;
          // The points go into the current outline, so a preceding point is joined to the arc's
          // start by a straight line.
          current.push_back({e.point.x + e.radius * std::cos(angle), e.point.y + e.radius * std::sin(angle)});
        }
        break;
      }
      case Path::ElementKind::Close:
        finish();
        break;
    }
  }
  // An outline left open at the end still counts, and is treated as closed.
  finish();
  return polygons;
}

}  // namespace

// Casts a ray from the point towards larger x and looks at each polygon edge that crosses it,
// counting the crossings for the even-odd rule and summing their directions for the winding rule.
bool Path::containsPoint(Point point, bool evenOdd) const {
  int crossings = 0;
  int winding = 0;
  for (const std::vector<Point>& polygon : Flatten(elements_)) {
    for (size_t i = 0; i < polygon.size(); ++i) {
      const Point a = polygon[i];
      const Point b = polygon[(i + 1) % polygon.size()];
      // Half-open in y: a vertex on the ray counts once.
      if ((a.y <= point.y) == (b.y <= point.y)) continue;
      // The test above has ruled out horizontal edges, so b.y - a.y isn't zero.
      const double x = a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y);
      // Crossings at or to the left of the point aren't on the ray.
      if (x <= point.x) continue;
      ++crossings;
      winding += b.y > a.y ? 1 : -1;
    }
  }
  // The rules differ where outlines overlap: inside two nested Rect elements there are 2 crossings
  // and a winding of 2, so even-odd says outside and winding says inside.
  return evenOdd ? (crossings % 2) == 1 : winding != 0;
}

std::string Path::Describe() const {
  std::string text;
  for (const Element& e : elements_) {
    if (!text.empty()) text += " ";
    switch (e.kind) {
      case ElementKind::MoveTo:
        text += "M" + PointText(e.point);
        break;
      case ElementKind::LineTo:
        text += "L" + PointText(e.point);
        break;
      case ElementKind::Rect:
        // The qualified name is needed because the member Describe hides the free functions of
        // that name.
        text += "R" + oxplatform::Describe(e.rect);
        break;
      case ElementKind::Arc:
        text += "A" + PointText(e.point) + " r " + DrawingNumberText(e.radius) + " from " +
                DrawingNumberText(e.startAngle) + " to " + DrawingNumberText(e.endAngle) +
                (e.clockwise ? " cw" : " ccw");
        break;
      case ElementKind::Close:
        text += "Z";
        break;
      case ElementKind::Oval:
        text += "O" + oxplatform::Describe(e.rect);
        break;
    }
  }
  return text;
}

std::string DrawOperation::Describe() const {
  switch (kind) {
    case Kind::FillRect:
      return "fill " + oxplatform::Describe(rect) + " " + oxplatform::Describe(color);
    case Kind::StrokeRect:
      return "stroke " + oxplatform::Describe(rect) + " " + oxplatform::Describe(color) + " width " +
             DrawingNumberText(lineWidth);
    case Kind::DrawImage:
      return "image \"" + (image ? image->name() : std::string()) + "\" " + oxplatform::Describe(rect);
    case Kind::DrawText:
      return "text \"" + (text.text ? text.text->ToUtf8() : std::string()) + "\" " + oxplatform::Describe(rect) +
             " font " + text.fontName + " " + DrawingNumberText(text.fontSize) + " " +
             oxplatform::Describe(text.color) + " " + AlignmentName(text.alignment);
    case Kind::LinearGradient: {
      std::string colors;
      for (size_t i = 0; i < gradient.colors.size(); ++i) {
        colors += (i ? ", " : "") + oxplatform::Describe(gradient.colors[i]);
        // There may be fewer locations than colours; a colour without one is printed without "at".
        if (i < gradient.locations.size()) colors += " at " + DrawingNumberText(gradient.locations[i]);
      }
      return "gradient " + PointText(start) + " to " + PointText(end) + " [" + colors + "]";
    }
    case Kind::FillPath:
      return "fill path " + path.Describe() + " " + oxplatform::Describe(color) +
             (blendMode == BlendMode::Copy ? " copy" : "");
    case Kind::StrokePath:
      return "stroke path " + path.Describe() + " " + oxplatform::Describe(color) + " width " +
             DrawingNumberText(lineWidth);
  }
  return std::string();
}

// The context is released through ContextRelease, which deletes it with the last reference.
GraphicsContext* GraphicsContext::Create() { return new GraphicsContext(); }

ColorSpaceRef CreateDeviceRGBColorSpace() { return std::make_shared<const ColorSpace>(ColorSpace{"DeviceRGB"}); }

GraphicsContext* GraphicsContext::CreateBitmap(const BitmapLayout& layout) {
  if (!layout.data || !layout.colorSpace || layout.bitsPerComponent != 8 || layout.width == 0 || layout.height == 0) {
    return nullptr;
  }
  // Dividing the row length avoids the overflow that width * 4 could have. A width of 10 needs at
  // least 40 bytes per row; longer, padded rows are fine.
  if (layout.width > layout.bytesPerRow / 4) return nullptr;
  const std::uint32_t alpha = layout.bitmapInfo & BitmapInfo::kAlphaInfoMask;
  // Only the two formats with a skipped fourth byte are taken, which is what PixelChannels relies
  // on when it tells just these two apart.
  if (alpha != BitmapInfo::kAlphaNoneSkipFirst && alpha != BitmapInfo::kAlphaNoneSkipLast) return nullptr;
  auto* context = new GraphicsContext();
  // The pixel memory is kept by pointer and written in place, so it must stay alive for as long as
  // the context draws into it or CreateImage reads it.
  context->bitmap_ = layout;
  // Rows are stored top first, so a bottom-left origin needs y' = height - y: with a height of
  // 100, y = 0 lands on the bottom edge and y = 100 on the top. This is more than a move, so such
  // contexts use the centre-testing code.
  if (layout.originAtBottomLeft) context->state_.ctm = {1, 0, 0, -1, 0, static_cast<double>(layout.height)};
  return context;
}

bool GraphicsContext::OnlyMoves() const {
  // Exact comparison will do, as a transform that is off by rounding just takes the general route.
  return state_.ctm.a == 1 && state_.ctm.b == 0 && state_.ctm.c == 0 && state_.ctm.d == 1;
}

Rect GraphicsContext::Moved(Rect rect) const {
  // The shortcut leaves width and height untouched by rounding.
  if (OnlyMoves()) return rect.offsetBy(state_.ctm.tx, state_.ctm.ty);
  const Point corners[] = {ApplyAffineTransform(state_.ctm, rect.origin()),
                           ApplyAffineTransform(state_.ctm, {rect.maxX(), rect.minY()}),
                           ApplyAffineTransform(state_.ctm, {rect.minX(), rect.maxY()}),
                           ApplyAffineTransform(state_.ctm, {rect.maxX(), rect.maxY()})};
  double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
  for (const Point& p : corners) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

template <class Visit>
void GraphicsContext::ForEachCoveredPixel(Rect user, Rect moved, Visit visit) const {
  AffineTransform inverse;
  // A transform without an inverse squeezes the rectangle to no area, so no pixel is visited.
  if (!AffineTransformInvert(state_.ctm, inverse) || user.isEmpty()) return;
  // The negated comparison sends NaN to 0 along with negatives, and the limit is applied before
  // the cast because casting a double outside the target's range is undefined.
  const auto low = [](double value, std::size_t limit) {
    if (!(value > 0)) return std::size_t{0};
    return value >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(value);
  };
  const auto high = [](double value, std::size_t limit) {
    if (!(value > 0)) return std::size_t{0};
    const double up = std::ceil(value);
    return up >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(up);
  };
  // `moved` only bounds the scan. From 1.2 to 3.4 the columns 1 to 3 are tested, and under a plain
  // mapping the centres 1.5 and 2.5 pass while 3.5 fails.
  const std::size_t x0 = low(moved.minX(), bitmap_.width), x1 = high(moved.maxX(), bitmap_.width);
  const std::size_t y0 = low(moved.minY(), bitmap_.height), y1 = high(moved.maxY(), bitmap_.height);
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x) {
      const Point at = ApplyAffineTransform(inverse, {static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
      // The far edges are excluded, so a centre on the border of two adjoining rectangles belongs
      // to just one of them.
      if (at.x >= user.minX() && at.x < user.maxX() && at.y >= user.minY() && at.y < user.maxY()) {
        visit(x, y, at.x, at.y);
      }
    }
  }
}

void GraphicsContext::FillPixels(Rect user, Rect rect, bool clear) {
  // Clearing needs no fill colour, while filling without one writes nothing; past this check
  // state_.fill can be dereferenced on the fill path.
  if (!bitmap_.data || (!clear && !state_.fill)) return;
  if (clear) {
    // All four bytes become zero, so the channel order doesn't matter here.
    const std::uint8_t none[4] = {0, 0, 0, 0};
    ForEachCoveredPixel(user, rect, [&](std::size_t x, std::size_t y, double, double) {
      std::memcpy(bitmap_.data + y * bitmap_.bytesPerRow + x * 4, none, 4);
    });
    return;
  }
  const auto clamp = [](double value, std::size_t limit) {
    if (!(value > 0)) return std::size_t{0};
    return value >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(value);
  };
  // Both edges are cut down to whole pixels, so 1.9 to 4.2 covers columns 1 to 3. Rectangles
  // sharing an edge get the same cut there, leaving neither gap nor overlap.
  const std::size_t x0 = clamp(rect.minX(), bitmap_.width), x1 = clamp(rect.maxX(), bitmap_.width);
  const std::size_t y0 = clamp(rect.minY(), bitmap_.height), y1 = clamp(rect.maxY(), bitmap_.height);
  const auto component = [](double value) {
    // Adding 0.5 rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<std::uint8_t>(value <= 0 ? 0 : value >= 1 ? 255 : value * 255 + 0.5);
  };
  const Color& color = *state_.fill;
  const Channels at = PixelChannels();
  std::uint8_t pixel[4];
  pixel[at.red] = component(color.red);
  pixel[at.green] = component(color.green);
  pixel[at.blue] = component(color.blue);
  pixel[at.skipped] = 0xFF;
  // Under a scale, flip or rotation the box may hold pixels outside the rectangle, so each centre
  // is tested instead of filling whole rows.
  if (!OnlyMoves()) {
    ForEachCoveredPixel(user, rect, [&](std::size_t x, std::size_t y, double, double) {
      std::memcpy(bitmap_.data + y * bitmap_.bytesPerRow + x * 4, pixel, 4);
    });
    return;
  }
  for (std::size_t y = y0; y < y1; ++y) {
    std::uint8_t* row = bitmap_.data + y * bitmap_.bytesPerRow;
    for (std::size_t x = x0; x < x1; ++x) std::memcpy(row + x * 4, pixel, 4);
  }
}

// Gives each channel's byte offset within a pixel. Fills, image drawing and CreateImage all go
// through it, so they agree on the layout.
GraphicsContext::Channels GraphicsContext::PixelChannels() const {
  // In memory order for big endian: skipped first x R G B, skipped last
  // R G B x; little endian reverses the four bytes.
  const bool last = (bitmap_.bitmapInfo & BitmapInfo::kAlphaInfoMask) == BitmapInfo::kAlphaNoneSkipLast;
  Channels at = last ? Channels{0, 1, 2, 3} : Channels{1, 2, 3, 0};
  if ((bitmap_.bitmapInfo & BitmapInfo::kByteOrderMask) == BitmapInfo::kByteOrder32Little) {
    // Reversing four bytes turns offset i into 3 - i: skipped first {1, 2, 3, 0} becomes {2, 1, 0,
    // 3}, which is B G R x in memory.
    at = Channels{3 - at.red, 3 - at.green, 3 - at.blue, 3 - at.skipped};
  }
  return at;
}

void GraphicsContext::DrawPixels(Rect user, Rect rect, const Image& image) {
  // Written as !(x > 0) so that NaN is refused too; the divisions by the extent below need a
  // positive size.
  if (!bitmap_.data || !image.hasPixels() || !(rect.width > 0) || !(rect.height > 0)) return;
  const auto clamp = [](double value, std::size_t limit) {
    if (!(value > 0)) return std::size_t{0};
    return value >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(value);
  };
  const std::size_t x0 = clamp(rect.minX(), bitmap_.width), x1 = clamp(rect.maxX(), bitmap_.width);
  const std::size_t y0 = clamp(rect.minY(), bitmap_.height), y1 = clamp(rect.maxY(), bitmap_.height);
  const std::size_t sourceWidth = image.pixelWidth(), sourceHeight = image.pixelHeight();
  const std::vector<std::uint8_t>& source = image.pixels();
  // In these formats the fourth byte carries no alpha, so it must not be read as one and the
  // colours are copied as they are.
  const bool blend = image.alphaInfo() != BitmapInfo::kAlphaNone &&
                     image.alphaInfo() != BitmapInfo::kAlphaNoneSkipLast &&
                     image.alphaInfo() != BitmapInfo::kAlphaNoneSkipFirst;
  const Channels at = PixelChannels();
  // The source pixel under the centre of each target pixel.
  const auto sourceIndex = [](std::size_t target, double origin, double extent, std::size_t count) {
    // Picks the nearest source pixel without smoothing. Two source pixels over four target pixels
    // from 0 give positions 0.25, 0.75, 1.25 and 1.75, hence indices 0, 0, 1, 1.
    const double position = (static_cast<double>(target) + 0.5 - origin) / extent * static_cast<double>(count);
    // The first target pixel's centre can lie before the origin, as 0.5 does for an origin of 0.8;
    // it takes the first source pixel.
    if (!(position > 0)) return std::size_t{0};
    const auto index = static_cast<std::size_t>(position);
    return index < count ? index : count - 1;
  };
  const auto put = [&](const std::uint8_t* from, std::uint8_t* to) {
    if (!blend || from[3] == 0xFF) {
      to[at.red] = from[0];
      to[at.green] = from[1];
      to[at.blue] = from[2];
    } else {
      const unsigned alpha = from[3];
      const auto mix = [alpha](std::uint8_t over, std::uint8_t under) {
        // Adding 127 rounds the division to nearest. Over 200, under 100 and alpha 128 give (25600
        // + 12700 + 127) / 255 = 150. The source colour is multiplied by alpha here, so it must
        // not be premultiplied.
        return static_cast<std::uint8_t>((over * alpha + under * (255u - alpha) + 127u) / 255u);
      };
      to[at.red] = mix(from[0], to[at.red]);
      to[at.green] = mix(from[1], to[at.green]);
      to[at.blue] = mix(from[2], to[at.blue]);
    }
    to[at.skipped] = 0xFF;
  };
  if (!OnlyMoves()) {
    // The source pixel under each covered pixel's centre (user space: the
    // image's first row at the rectangle's minimum y).
    const auto sourceAt = [](double position, double origin, double extent, std::size_t count) {
      const double scaled = (position - origin) / extent * static_cast<double>(count);
      if (!(scaled > 0)) return std::size_t{0};
      const auto index = static_cast<std::size_t>(scaled);
      return index < count ? index : count - 1;
    };
    // Empty user rectangles are turned away before the visitor runs, so the divisions by
    // user.width and user.height are defined.
    ForEachCoveredPixel(user, rect, [&](std::size_t x, std::size_t y, double ux, double uy) {
      const std::size_t sx = sourceAt(ux, user.minX(), user.width, sourceWidth);
      const std::size_t sy = sourceAt(uy, user.minY(), user.height, sourceHeight);
      // Source rows are packed at four bytes a pixel, whereas the bitmap's rows are bytesPerRow
      // apart and may be padded.
      put(source.data() + (sy * sourceWidth + sx) * 4, bitmap_.data + y * bitmap_.bytesPerRow + x * 4);
    });
    return;
  }
  for (std::size_t y = y0; y < y1; ++y) {
    const std::size_t sy = sourceIndex(y, rect.minY(), rect.height, sourceHeight);
    const std::uint8_t* sourceRow = source.data() + sy * sourceWidth * 4;
    std::uint8_t* row = bitmap_.data + y * bitmap_.bytesPerRow;
    for (std::size_t x = x0; x < x1; ++x) {
      const std::uint8_t* from = sourceRow + sourceIndex(x, rect.minX(), rect.width, sourceWidth) * 4;
      put(from, row + x * 4);
    }
  }
}

// Copies the bitmap as it stands into packed RGBA rows, so later drawing doesn't change the
// returned image.
ImageRef GraphicsContext::CreateImage() const {
  if (!bitmap_.data) return nullptr;
  const Channels at = PixelChannels();
  std::vector<std::uint8_t> rgba(bitmap_.width * bitmap_.height * 4);
  for (std::size_t y = 0; y < bitmap_.height; ++y) {
    const std::uint8_t* row = bitmap_.data + y * bitmap_.bytesPerRow;
    std::uint8_t* out = rgba.data() + y * bitmap_.width * 4;
    for (std::size_t x = 0; x < bitmap_.width; ++x) {
      out[x * 4] = row[x * 4 + at.red];
      out[x * 4 + 1] = row[x * 4 + at.green];
      out[x * 4 + 2] = row[x * 4 + at.blue];
      // The skipped byte isn't consulted, so cleared pixels come out as opaque black.
      out[x * 4 + 3] = 0xFF;
    }
  }
  return Image::imageWithPixels(static_cast<std::uint32_t>(bitmap_.width), static_cast<std::uint32_t>(bitmap_.height),
                                std::move(rgba), BitmapInfo::kAlphaNone);
}

// Saves a copy of the state only; the path being built and the recorded operations aren't rolled
// back by a restore.
void GraphicsContext::saveGState() { saved_.push_back(state_); }

void GraphicsContext::restoreGState() {
  // A restore without a matching save leaves the state as it is.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

void GraphicsContext::translateCTM(double dx, double dy) {
  // The move happens in user space, before the existing transform: after a scale of 2, moving by 5
  // shifts the device position by 10.
  state_.ctm = AffineTransformTranslate(state_.ctm, dx, dy);
}

// The new scale comes first and the old transform after it, so an earlier move isn't scaled: with
// tx = 10 and a scale of 2, x = 3 lands at 16.
void GraphicsContext::scaleCTM(double sx, double sy) { state_.ctm = AffineTransformConcat({sx, 0, 0, sy, 0, 0}, state_.ctm); }

void GraphicsContext::concatCTM(const AffineTransform& transform) {
  state_.ctm = AffineTransformConcat(transform, state_.ctm);
}

void GraphicsContext::fillRect(Rect rect) {
  DrawOperation op;
  op.kind = DrawOperation::Kind::FillRect;
  op.rect = Moved(rect);
  op.color = state_.fill;
  // Both rectangles are passed: the moved one bounds the pixels, and the user one is what centres
  // are tested against.
  FillPixels(rect, op.rect);
  operations_.push_back(std::move(op));
}

void GraphicsContext::clearRect(Rect rect) {
  DrawOperation op;
  // Recorded as a fill, but without assigning it a colour.
  op.kind = DrawOperation::Kind::FillRect;
  op.rect = Moved(rect);
  FillPixels(rect, op.rect, true);
  operations_.push_back(std::move(op));
}

void GraphicsContext::strokeRect(Rect rect) {
  DrawOperation op;
  op.kind = DrawOperation::Kind::StrokeRect;
  op.rect = Moved(rect);
  op.color = state_.stroke;
  op.lineWidth = state_.lineWidth;
  operations_.push_back(std::move(op));
}

void GraphicsContext::drawImage(Rect rect, ImageRef image) {
  DrawOperation op;
  op.kind = DrawOperation::Kind::DrawImage;
  op.rect = Moved(rect);
  op.image = std::move(image);
  if (op.image && bitmap_.data) {
    ImageRef pixels = op.image;
    // An image that has only a file is decoded on its first draw into a bitmap; without a bitmap
    // the file isn't opened.
    if (!pixels->hasPixels() && !pixels->path().empty()) {
      const std::string key = pixels->path().string();
      auto known = decoded_.find(key);
      // A failed decode is kept as null too, so the file is tried once per context, and later
      // changes to it go unnoticed by this context.
      if (known == decoded_.end()) known = decoded_.emplace(key, DecodeFile(pixels->path())).first;
      pixels = known->second;
    }
    if (pixels) DrawPixels(rect, op.rect, *pixels);
  }
  // The operation holds the caller's image, not the decoded one, so the record keeps the
  // original's name.
  operations_.push_back(std::move(op));
}

void GraphicsContext::drawText(Rect rect, TextDrawing text) {
  DrawOperation op;
  op.kind = DrawOperation::Kind::DrawText;
  op.rect = Moved(rect);
  op.text = std::move(text);
  operations_.push_back(std::move(op));
}

void GraphicsContext::drawLinearGradient(const Gradient& gradient, Point start, Point end) {
  DrawOperation op;
  op.kind = DrawOperation::Kind::LinearGradient;
  op.gradient = gradient;
  op.start = ApplyAffineTransform(state_.ctm, start);
  op.end = ApplyAffineTransform(state_.ctm, end);
  operations_.push_back(std::move(op));
}

void GraphicsContext::addPath(const Path& path) {
  // The transform is applied as the path is added, so later changes to it don't affect points
  // already gathered, and FinishPath must not apply it again.
  path_.append(OnlyMoves() ? path.translated(state_.ctm.tx, state_.ctm.ty) : TransformedPath(path, state_.ctm));
}

void GraphicsContext::fillPath() { FinishPath(DrawOperation::Kind::FillPath); }

void GraphicsContext::strokePath() { FinishPath(DrawOperation::Kind::StrokePath); }

void GraphicsContext::FinishPath(DrawOperation::Kind kind) {
  DrawOperation op;
  op.kind = kind;
  op.path = std::move(path_);
  op.color = kind == DrawOperation::Kind::FillPath ? state_.fill : state_.stroke;
  op.lineWidth = state_.lineWidth;
  op.blendMode = state_.blendMode;
  // A moved-from path has unspecified contents, so it is reset to make the next path start empty.
  path_ = Path();
  operations_.push_back(std::move(op));
}

std::string GraphicsContext::Describe() const {
  std::string text;
  for (const DrawOperation& op : operations_) text += op.Describe() + "\n";
  return text;
}

GraphicsContext* ContextRetain(GraphicsContext* context) {
  // Relaxed order is enough, as the caller must already hold a reference that keeps the context
  // alive.
  if (context) context->retainCount_.fetch_add(1, std::memory_order_relaxed);
  return context;
}

void ContextRelease(GraphicsContext* context) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes the other threads' earlier writes visible before the delete.
  if (context && context->retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete context;
}

}  // namespace oxplatform
