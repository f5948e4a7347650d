#pragma once
// Fonts by name and size, and the system fonts. Text metrics are fixed, so
// that layouts come out the same everywhere:
// - each character (one UTF-16 unit, a surrogate pair counting once)
//   advances 0.5 × the point size, 0.55 × in a bold font;
// - a line is 1.2 × the point size high;
// - a nil or empty text measures 0 × 0.
// Immutable and shared; callable from any thread.
#include "platform/Geometry.h"
#include "platform/PlatformString.h"

#include <memory>
#include <string>

namespace oxplatform {

class Font;
using FontRef = std::shared_ptr<const Font>;

class Font {
 public:
  // "System", "System-Bold" and "System-Italic".
  static FontRef systemFontOfSize(double size);
  static FontRef boldSystemFontOfSize(double size);
  static FontRef italicSystemFontOfSize(double size);
  // The known families: Helvetica, HelveticaNeue, Courier, Menlo and Arial
  // with their styles ("HelveticaNeue-Light", "Helvetica-Bold", ...), and the
  // system fonts by name; null for any other name.
  static FontRef fontWithName(const std::string& name, double size);

  FontRef fontWithSize(double size) const;
  const std::string& fontName() const { return name_; }
  std::string familyName() const;
  double pointSize() const { return size_; }
  bool isBold() const { return bold_; }
  double lineHeight() const { return size_ * 1.2; }

  // The size of the text on one line per "\n"-separated part.
  Size sizeOfText(const PlatformStringRef& text) const;
  // The size of the text wrapped at the width (0: no wrapping), each part
  // taking as many lines as its width needs.
  Size boundingSizeOfText(const PlatformStringRef& text, double width) const;

 private:
  Font(std::string name, double size, bool bold) : name_(std::move(name)), size_(size), bold_(bold) {}
  double Advance() const { return size_ * (bold_ ? 0.55 : 0.5); }

  std::string name_;
  double size_;
  bool bold_;
};

}  // namespace oxplatform
