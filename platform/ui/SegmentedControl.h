#pragma once
// A segmented control: titled segments in order and the selected one (none:
// kSegmentedControlNoSegment). Only a user's touch on a segment sends
// value-changed (when it changes the selection); selecting in code sends
// nothing.
#include "platform/ui/Control.h"

#include <string>
#include <vector>

namespace oxplatform {

inline constexpr long kSegmentedControlNoSegment = -1;

class SegmentedControl : public Control {
 public:
  explicit SegmentedControl(Rect frame = {});

  size_t numberOfSegments() const;
  // Inserts at the index (past the end: appends).
  void insertSegmentWithTitle(const std::string& title, size_t index, bool animated);
  void removeAllSegments();
  std::string titleForSegmentAtIndex(size_t index) const;
  long selectedSegmentIndex() const;
  // An index past the last segment selects none.
  void setSelectedSegmentIndex(long index);

  // A user's touch on the segment: selects it and, when that changed the
  // selection, sends value-changed. False (nothing) when the control is
  // disabled, hidden or the segment does not exist.
  bool touchSegment(size_t index);

 protected:
  std::string dumpDetails() const override;

 private:
  std::vector<std::string> titles_;
  long selected_ = kSegmentedControlNoSegment;
};

}  // namespace oxplatform
