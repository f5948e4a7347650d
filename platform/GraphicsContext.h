#pragma once
// A drawing context shared by reference count: it is created with one
// reference, ContextRetain adds one and ContextRelease drops one; the context
// goes away when the last reference is dropped. Both accept a null context.
//
// The recording context keeps every drawing operation, in the coordinates of
// the context (each operation's coordinates moved by the current
// transformation: a rectangle becomes the box around its transformed
// corners), so that tests and dumps can read what was drawn. A context
// belongs to the thread that draws into it.
//
// The bitmap form also draws into pixel memory that the caller owns and keeps
// alive as long as the context: filled rectangles are written into it, and
// images that have pixels are drawn scaled into their rectangle (nearest
// pixel; an alpha channel blends over what is there). An image of a PNG file
// (a bundle's) is decoded when a bitmap first draws it (once per context; a
// file that does not decode draws nothing). Under a transformation
// that only moves, a rectangle covers the pixels from its edges' whole
// parts; under any other (a scale, a flip, a rotation) a pixel is covered
// when its centre lies in the transformed rectangle. A bitmap whose origin is
// at the bottom left (originAtBottomLeft) has the platform's raw bitmap
// coordinates: y grows upwards from the last row, so that its first row in
// memory is the top of the picture.
//
// Each thread has its own stack of current contexts (PushCurrentContext):
// the context that drawing calls without a context draw into.
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/Layer.h"
#include "platform/PlatformString.h"

#include <atomic>
#include <map>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxplatform {

// A linear gradient's colours at their locations (0 to 1).
struct Gradient {
  std::vector<ColorRef> colors;
  std::vector<double> locations;
};

// A path of lines, rectangles and arcs.
class Path {
 public:
  enum class ElementKind { MoveTo, LineTo, Rect, Arc, Close, Oval };
  struct Element {
    ElementKind kind = ElementKind::MoveTo;
    Point point;  // MoveTo, LineTo; the centre of an Arc
    Rect rect;    // Rect, Oval
    double radius = 0, startAngle = 0, endAngle = 0;
    bool clockwise = false;
  };

  void moveTo(Point point) { elements_.push_back({ElementKind::MoveTo, point, {}, 0, 0, 0, false}); }
  void addLineTo(Point point) { elements_.push_back({ElementKind::LineTo, point, {}, 0, 0, 0, false}); }
  void addRect(Rect rect) { elements_.push_back({ElementKind::Rect, {}, rect, 0, 0, 0, false}); }
  void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    elements_.push_back({ElementKind::Arc, center, {}, radius, startAngle, endAngle, clockwise});
  }
  void closeSubpath() { elements_.push_back({ElementKind::Close, {}, {}, 0, 0, 0, false}); }
  // A closed oval inscribed in the rectangle.
  void addOval(Rect rect) { elements_.push_back({ElementKind::Oval, {}, rect, 0, 0, 0, false}); }
  static Path ovalInRect(Rect rect) {
    Path path;
    path.addOval(rect);
    return path;
  }
  // An arc from angle to angle (radians; angle 0 points right, clockwise on
  // screen is towards growing angles, y growing downwards).
  static Path arc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    Path path;
    path.addArc(center, radius, startAngle, endAngle, clockwise);
    return path;
  }
  void append(const Path& other) { elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end()); }

  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  // The same path moved by (dx, dy).
  Path translated(double dx, double dy) const;
  // The same path scaled by the factor about the point.
  Path scaled(double factor, Point about) const;
  // Whether the point lies inside the filled path: each subpath is closed,
  // arcs and ovals are followed closely; under the even-odd rule a point is
  // inside when a ray from it crosses the outline an odd number of times,
  // under the non-zero rule when the outline winds around it.
  bool containsPoint(Point point, bool evenOdd) const;
  std::string Describe() const;

 private:
  std::vector<Element> elements_;
};

enum class TextAlignment : int { Left = 0, Center = 1, Right = 2 };

// A text as it is drawn: the font by name and size, its colour and alignment.
struct TextDrawing {
  PlatformStringRef text;
  std::string fontName;
  double fontSize = 0;
  ColorRef color;
  TextAlignment alignment = TextAlignment::Left;
};

enum class BlendMode { Normal, Copy };

struct DrawOperation {
  enum class Kind { FillRect, StrokeRect, DrawImage, DrawText, LinearGradient, FillPath, StrokePath };
  Kind kind = Kind::FillRect;
  Rect rect;           // FillRect, StrokeRect, DrawImage, DrawText
  ColorRef color;      // the fill or stroke colour
  double lineWidth = 1;
  ImageRef image;      // DrawImage
  TextDrawing text;    // DrawText
  Gradient gradient;   // LinearGradient
  Point start, end;    // LinearGradient
  Path path;           // FillPath, StrokePath
  BlendMode blendMode = BlendMode::Normal;  // FillPath, StrokePath

  // One line: the kind and its values.
  std::string Describe() const;
};

// "rgba(r, g, b, a)" with three decimals; "none" for none.
std::string Describe(const ColorRef& color);

// A colour space, shared by reference like the colours.
struct ColorSpace {
  std::string name;
};
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;
ColorSpaceRef CreateDeviceRGBColorSpace();

// How a bitmap's pixels are laid out: the alpha kind in the low bits, the
// byte order above.
namespace BitmapInfo {
inline constexpr std::uint32_t kAlphaNone = 0;
inline constexpr std::uint32_t kAlphaLast = 3;
inline constexpr std::uint32_t kAlphaNoneSkipLast = 5;
inline constexpr std::uint32_t kAlphaNoneSkipFirst = 6;
inline constexpr std::uint32_t kAlphaInfoMask = 0x1F;
inline constexpr std::uint32_t kByteOrder32Little = 2u << 12;
inline constexpr std::uint32_t kByteOrderMask = 0x7000;
}  // namespace BitmapInfo

// The layout of a bitmap context's memory.
struct BitmapLayout {
  std::uint8_t* data = nullptr;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bitsPerComponent = 0;
  std::size_t bytesPerRow = 0;
  ColorSpaceRef colorSpace;
  std::uint32_t bitmapInfo = 0;
  // y upwards from the last row (the platform's raw bitmap context); false:
  // y downwards from the first row, as the toolkit draws.
  bool originAtBottomLeft = false;
};

// The transform that applies `t` first, then `then`.
AffineTransform AffineTransformConcat(const AffineTransform& t, const AffineTransform& then);
// The point through the transform.
Point ApplyAffineTransform(const AffineTransform& t, Point p);
// The inverse; none (the identity) when the transform cannot be inverted.
bool AffineTransformInvert(const AffineTransform& t, AffineTransform& inverse);

class GraphicsContext {
 public:
  // A new recording context holding one reference; the caller releases it.
  static GraphicsContext* Create();
  // A new bitmap context over the caller's memory, holding one reference;
  // null when the layout is not one the platform draws: no memory or colour
  // space, components other than 8 bits, or rows shorter than width x 4
  // bytes (32-bit pixels, with the alpha byte skipped, first or last, and
  // either byte order).
  static GraphicsContext* CreateBitmap(const BitmapLayout& layout);
  // The bitmap's pixels now, as an image in pixels (alpha kind none); null
  // for a recording context.
  ImageRef CreateImage() const;

  // The bitmap's layout; empty (no data) for a recording context.
  const BitmapLayout& bitmap() const { return bitmap_; }

  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // The references held now.
  long RetainCount() const { return retainCount_.load(); }

  // The graphics state: transformation, fill and stroke colour, line width.
  void saveGState();
  void restoreGState();
  // Each changes the user space: the new step applies before the current
  // transformation.
  void translateCTM(double dx, double dy);
  void scaleCTM(double sx, double sy);
  void concatCTM(const AffineTransform& transform);
  AffineTransform currentTransform() const { return state_.ctm; }
  Point currentTranslation() const { return {state_.ctm.tx, state_.ctm.ty}; }
  void setFillColor(ColorRef color) { state_.fill = std::move(color); }
  void setStrokeColor(ColorRef color) { state_.stroke = std::move(color); }
  void setLineWidth(double width) { state_.lineWidth = width; }
  void setBlendMode(BlendMode mode) { state_.blendMode = mode; }

  void fillRect(Rect rect);
  // Makes the rectangle's pixels 0 (all four bytes) in a bitmap.
  void clearRect(Rect rect);
  void strokeRect(Rect rect);
  void drawImage(Rect rect, ImageRef image);
  void drawText(Rect rect, TextDrawing text);
  void drawLinearGradient(const Gradient& gradient, Point start, Point end);
  // The current path: added to, then filled or stroked (which empties it).
  void addPath(const Path& path);
  void fillPath();
  void strokePath();

  const std::vector<DrawOperation>& operations() const { return operations_; }
  // One line per operation.
  std::string Describe() const;

 private:
  GraphicsContext() = default;
  ~GraphicsContext() = default;
  friend GraphicsContext* ContextRetain(GraphicsContext* context);
  friend void ContextRelease(GraphicsContext* context);

  struct State {
    AffineTransform ctm;
    ColorRef fill;
    ColorRef stroke;
    double lineWidth = 1;
    BlendMode blendMode = BlendMode::Normal;
  };
  void FinishPath(DrawOperation::Kind kind);
  // The box around the rectangle's transformed corners.
  Rect Moved(Rect rect) const;
  bool OnlyMoves() const;

  // `user` in user space, `moved` the same in the context's coordinates.
  void FillPixels(Rect user, Rect moved, bool clear = false);
  void DrawPixels(Rect user, Rect moved, const Image& image);
  // Calls visit(x, y, ux, uy) for each pixel whose centre lies in the user
  // rectangle, with the centre in user space.
  template <class Visit>
  void ForEachCoveredPixel(Rect user, Rect moved, Visit visit) const;
  // Where R, G and B lie in a 32-bit pixel of the bitmap.
  struct Channels {
    std::size_t red, green, blue, skipped;
  };
  Channels PixelChannels() const;

  std::atomic<long> retainCount_{1};
  BitmapLayout bitmap_;
  State state_;
  std::vector<State> saved_;
  Path path_;
  std::vector<DrawOperation> operations_;
  // The pixel forms of the file images this bitmap drew, by path.
  std::map<std::string, ImageRef> decoded_;
};

// Adds a reference; returns the context.
GraphicsContext* ContextRetain(GraphicsContext* context);
// Drops a reference; the last one destroys the context.
void ContextRelease(GraphicsContext* context);

// The calling thread's current contexts: push makes the context current (not
// retained: the caller keeps it alive until it pops it), pop returns to the
// one before; the current context is null when none is pushed.
void PushCurrentContext(GraphicsContext* context);
void PopCurrentContext();
GraphicsContext* CurrentContext();

}  // namespace oxplatform
