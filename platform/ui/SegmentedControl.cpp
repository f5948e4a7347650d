/*
 * Keeps the segment titles and the selected index in step: selected_ is either
 * kSegmentedControlNoSegment or an index into titles_, and the methods that change either one
 * restore that rule before asking for a redraw. A touch is the one path here that ends in an
 * event.
 */
#include "platform/ui/SegmentedControl.h"

#include "platform/ui/MainThreadOnly.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace oxplatform {

SegmentedControl::SegmentedControl(Rect frame) : Control(frame) {}

size_t SegmentedControl::numberOfSegments() const {
  OX_MAIN_THREAD_ONLY();
  return titles_.size();
}

void SegmentedControl::insertSegmentWithTitle(const std::string& title, size_t index, bool) {
  OX_MAIN_THREAD_ONLY();
  // With two titles an index of 9 becomes 2, the end; unclamped, the iterator would point outside
  // the vector.
  index = std::min(index, titles_.size());
  titles_.insert(titles_.begin() + static_cast<std::ptrdiff_t>(index), title);
  // The selected segment keeps its selection when one is inserted before it.
  if (selected_ != kSegmentedControlNoSegment && static_cast<size_t>(selected_) >= index) ++selected_;
  setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
  OX_MAIN_THREAD_ONLY();
  titles_.clear();
  selected_ = kSegmentedControlNoSegment;
  setNeedsDisplay();
}

std::string SegmentedControl::titleForSegmentAtIndex(size_t index) const {
  OX_MAIN_THREAD_ONLY();
  return index < titles_.size() ? titles_[index] : std::string();
}

long SegmentedControl::selectedSegmentIndex() const {
  OX_MAIN_THREAD_ONLY();
  return selected_;
}

void SegmentedControl::setSelectedSegmentIndex(long index) {
  OX_MAIN_THREAD_ONLY();
  // With three titles 2 selects the last one, while 3 and -1 both clear the selection.
  selected_ = index >= 0 && static_cast<size_t>(index) < titles_.size() ? index : kSegmentedControlNoSegment;
  setNeedsDisplay();
}

bool SegmentedControl::touchSegment(size_t index) {
  OX_MAIN_THREAD_ONLY();
  if (!isEnabled() || isHidden() || !isUserInteractionEnabled() || index >= titles_.size()) return false;
  const long before = selected_;
  selected_ = static_cast<long>(index);
  setNeedsDisplay();
  // Sent last, so an action that reads the control finds the new selection; touching the selected
  // segment again sends nothing but still returns true.
  if (before != selected_) sendActionsForControlEvents(ControlEvent::kValueChanged);
  return true;
}

std::string SegmentedControl::dumpDetails() const {
  std::string details = " segments=";
  for (size_t i = 0; i < titles_.size(); ++i) {
    if (i) details += "|";
    details += titles_[i];
  }
  details += " selected=" + std::to_string(selected_);
  return details + Control::dumpDetails();
}

}  // namespace oxplatform
