#include "platform/GraphicsContext.h"

#include <cstring>

#include <cstdio>

namespace oxplatform {
namespace {

std::string DrawingNumberText(double value) {
  char buffer[32];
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

}  // namespace

std::string Describe(const ColorRef& color) {
  if (!color) return "none";
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "rgba(%.3f, %.3f, %.3f, %.3f)", color->red, color->green, color->blue,
                color->alpha);
  return buffer;
}

Path Path::translated(double dx, double dy) const {
  Path moved = *this;
  for (Element& e : moved.elements_) {
    e.point.x += dx;
    e.point.y += dy;
    e.rect = e.rect.offsetBy(dx, dy);
  }
  return moved;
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
        if (i < gradient.locations.size()) colors += " at " + DrawingNumberText(gradient.locations[i]);
      }
      return "gradient " + PointText(start) + " to " + PointText(end) + " [" + colors + "]";
    }
    case Kind::FillPath:
      return "fill path " + path.Describe() + " " + oxplatform::Describe(color);
    case Kind::StrokePath:
      return "stroke path " + path.Describe() + " " + oxplatform::Describe(color) + " width " +
             DrawingNumberText(lineWidth);
  }
  return std::string();
}

GraphicsContext* GraphicsContext::Create() { return new GraphicsContext(); }

ColorSpaceRef CreateDeviceRGBColorSpace() { return std::make_shared<const ColorSpace>(ColorSpace{"DeviceRGB"}); }

GraphicsContext* GraphicsContext::CreateBitmap(const BitmapLayout& layout) {
  if (!layout.data || !layout.colorSpace || layout.bitsPerComponent != 8 || layout.width == 0 || layout.height == 0) {
    return nullptr;
  }
  if (layout.width > layout.bytesPerRow / 4) return nullptr;
  if ((layout.bitmapInfo & BitmapInfo::kAlphaInfoMask) != BitmapInfo::kAlphaNoneSkipFirst) return nullptr;
  auto* context = new GraphicsContext();
  context->bitmap_ = layout;
  return context;
}

void GraphicsContext::FillPixels(Rect rect) {
  if (!bitmap_.data || !state_.fill) return;
  const auto clamp = [](double value, std::size_t limit) {
    if (!(value > 0)) return std::size_t{0};
    return value >= static_cast<double>(limit) ? limit : static_cast<std::size_t>(value);
  };
  const std::size_t x0 = clamp(rect.minX(), bitmap_.width), x1 = clamp(rect.maxX(), bitmap_.width);
  const std::size_t y0 = clamp(rect.minY(), bitmap_.height), y1 = clamp(rect.maxY(), bitmap_.height);
  const auto component = [](double value) {
    return static_cast<std::uint8_t>(value <= 0 ? 0 : value >= 1 ? 255 : value * 255 + 0.5);
  };
  const Color& color = *state_.fill;
  // Skipped alpha first: x R G B in memory order for big endian, B G R x for little.
  const bool little = (bitmap_.bitmapInfo & BitmapInfo::kByteOrderMask) == BitmapInfo::kByteOrder32Little;
  const std::uint8_t r = component(color.red), g = component(color.green), b = component(color.blue);
  const std::uint8_t pixel[4] = {little ? b : std::uint8_t{0xFF}, little ? g : r, little ? r : g,
                                 little ? std::uint8_t{0xFF} : b};
  for (std::size_t y = y0; y < y1; ++y) {
    std::uint8_t* row = bitmap_.data + y * bitmap_.bytesPerRow;
    for (std::size_t x = x0; x < x1; ++x) std::memcpy(row + x * 4, pixel, 4);
  }
}

void GraphicsContext::saveGState() { saved_.push_back(state_); }

void GraphicsContext::restoreGState() {
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

void GraphicsContext::translateCTM(double dx, double dy) {
  state_.translation.x += dx;
  state_.translation.y += dy;
}

void GraphicsContext::fillRect(Rect rect) {
  DrawOperation op;
  op.kind = DrawOperation::Kind::FillRect;
  op.rect = Moved(rect);
  op.color = state_.fill;
  FillPixels(op.rect);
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
  op.start = {start.x + state_.translation.x, start.y + state_.translation.y};
  op.end = {end.x + state_.translation.x, end.y + state_.translation.y};
  operations_.push_back(std::move(op));
}

void GraphicsContext::addPath(const Path& path) {
  path_.append(path.translated(state_.translation.x, state_.translation.y));
}

void GraphicsContext::fillPath() { FinishPath(DrawOperation::Kind::FillPath); }

void GraphicsContext::strokePath() { FinishPath(DrawOperation::Kind::StrokePath); }

void GraphicsContext::FinishPath(DrawOperation::Kind kind) {
  DrawOperation op;
  op.kind = kind;
  op.path = std::move(path_);
  op.color = kind == DrawOperation::Kind::FillPath ? state_.fill : state_.stroke;
  op.lineWidth = state_.lineWidth;
  path_ = Path();
  operations_.push_back(std::move(op));
}

std::string GraphicsContext::Describe() const {
  std::string text;
  for (const DrawOperation& op : operations_) text += op.Describe() + "\n";
  return text;
}

GraphicsContext* ContextRetain(GraphicsContext* context) {
  if (context) context->retainCount_.fetch_add(1, std::memory_order_relaxed);
  return context;
}

void ContextRelease(GraphicsContext* context) {
  if (context && context->retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete context;
}

}  // namespace oxplatform
