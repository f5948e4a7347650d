#include "platform/Pasteboard.h"

#include <utility>

namespace oxplatform {

Pasteboard& Pasteboard::generalPasteboard() {
  static Pasteboard* pasteboard = new Pasteboard();  // never destroyed: threads may use it at exit
  return *pasteboard;
}

PlatformStringRef Pasteboard::string() const {
  std::lock_guard lock(mutex_);
  return string_;
}

void Pasteboard::setString(PlatformStringRef text) { Replace(std::move(text), nullptr); }

ImageRef Pasteboard::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

void Pasteboard::setImage(ImageRef image) { Replace(nullptr, std::move(image)); }

void Pasteboard::Replace(PlatformStringRef text, ImageRef image) {
  // What the pasteboard held is released after unlocking.
  PlatformStringRef oldString;
  ImageRef oldImage;
  {
    std::lock_guard lock(mutex_);
    oldString = std::exchange(string_, std::move(text));
    oldImage = std::exchange(image_, std::move(image));
    ++changeCount_;
  }
}

std::int64_t Pasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

Pasteboard::StringAndChangeCount Pasteboard::stringAndChangeCount() const {
  std::lock_guard lock(mutex_);
  return {string_, changeCount_};
}

}  // namespace oxplatform
