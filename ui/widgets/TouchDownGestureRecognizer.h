#pragma once
// A recognizer of a touch-down: the first touch while possible recognises it
// at once (ended), without waiting for the finger to lift; a touch that moves
// or ends first makes it fail.

#include <vector>

#include "platform/ui/GestureRecognizer.h"

namespace oxgui {

class TouchDownGestureRecognizer : public oxplatform::GestureRecognizer {
 public:
  void touchesBegan(const std::vector<oxplatform::Touch>& touches, const void* event) override;
  void touchesMoved(const std::vector<oxplatform::Touch>& touches, const void* event) override;
  void touchesEnded(const std::vector<oxplatform::Touch>& touches, const void* event) override;
};

}  // namespace oxgui
