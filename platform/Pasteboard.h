#pragma once
// The general pasteboard: one item at a time, a text or (put there by tests)
// an image, and a change count that starts at 0 and that every set raises,
// also a set of the same text. Callable from any thread: one mutex guards
// the pasteboard, and nothing is called under it.
#include "platform/Image.h"
#include "platform/PlatformString.h"

#include <cstdint>
#include <mutex>

namespace oxplatform {

class Pasteboard {
 public:
  // The process's pasteboard.
  static Pasteboard& generalPasteboard();

  Pasteboard() = default;
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  // The text on the pasteboard; nil when it holds none (an image, or nothing).
  PlatformStringRef string() const;
  // Puts the text on the pasteboard in place of what it held; nil empties it.
  void setString(PlatformStringRef text);
  // The image on the pasteboard; null when it holds none.
  ImageRef image() const;
  // Puts a non-text item on the pasteboard: a new change count, no text.
  void setImage(ImageRef image);
  std::int64_t changeCount() const;
  // The text (nil when none) and the change count it has, read together.
  struct StringAndChangeCount {
    PlatformStringRef string;
    std::int64_t changeCount = 0;
  };
  StringAndChangeCount stringAndChangeCount() const;

 private:
  void Replace(PlatformStringRef text, ImageRef image);

  mutable std::mutex mutex_;
  PlatformStringRef string_;
  ImageRef image_;
  std::int64_t changeCount_ = 0;
};

}  // namespace oxplatform
