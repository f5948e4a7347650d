#pragma once
// The intersection of two platform arrays.
#include "platform/UserDefaults.h"

namespace oxgui {

class NSArrayIntersect {
 public:
  // The elements of the receiver that the other array contains (equal
  // objects), in the receiver's order; duplicates of the receiver stay.
  static oxplatform::Object::Array intersectArray(const oxplatform::Object::Array& receiver,
                                                  const oxplatform::Object::Array& other);
};

}  // namespace oxgui
