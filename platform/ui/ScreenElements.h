#pragma once
// What the windows show, as one description a page can draw: every visible
// view with its frame in screen points, colours, texts and images, the
// navigation bars with their items, and the alerts and action sheets
// presented over them with their actions. Each element keeps its id while it
// stays on screen, so a tap (or typing) that the page sends back names the
// element the user saw; an id that is not on screen any more is never reused.
// Main thread only.
#include "platform/Geometry.h"
#include "platform/PlatformString.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

struct ScreenCapture {
  // {"live":true,"width":W,"height":H,"views":[...],"alerts":[...]}: views
  // back to front, each {"id","x","y","w","h"} plus what it shows ("kind",
  // "text", "color", "bg", "size", "bold", "align", "image", "tap",
  // "typing" for a field or text view that takes typing, the items of
  // navigation bars and toolbars as kind "item", "anchor" for a web
  // view that jumped to one, "animating" for an activity indicator, "on" for
  // a switch, "title" (its text label's) and "tap" for a table's row ...);
  // alerts {"id","sheet","title","message","actions":[{"id","title",
  // "style","enabled"}]}.
  std::string json;
  // The image files the views show; "image":N names images[N].
  std::vector<std::filesystem::path> images;
};

class ScreenElements {
 public:
  // Describes the shown windows (lowest level first) and the controllers
  // presented over their roots; taps refer to this capture.
  ScreenCapture Capture();
  // The user's tap on the element, exactly as a test taps it (the control's
  // tap, the alert action's tap, the bar item's tap), after a fresh capture:
  // false with one platform warning when the element is not on screen any
  // more or refuses the tap.
  bool Tap(std::uint64_t id);
  // The user's typing into the field or editable text view: the UTF-8 text
  // inserted at its selection, exactly as a test pastes it, after a fresh
  // capture; false with one platform warning when the element is not on
  // screen any more, takes no typing, or refuses the text.
  bool Type(std::uint64_t id, const std::string& text);

 private:
  std::uint64_t IdOf(const std::shared_ptr<const void>& object);

  struct Known {
    std::weak_ptr<const void> object;
    std::uint64_t id;
  };
  std::map<const void*, Known> known_;
  std::map<const void*, Known> seen_;  // filled by the capture under way
  std::map<std::uint64_t, std::function<bool()>> taps_;
  std::map<std::uint64_t, std::function<bool(const PlatformStringRef&)>> typing_;
  std::uint64_t nextId_ = 1;
};

// A JSON string literal of the UTF-8 text (quotes included); bytes that are
// no valid UTF-8 become U+FFFD, and "<", ">", "&" are escaped as well.
std::string JsonQuote(const std::string& text);

}  // namespace oxplatform
