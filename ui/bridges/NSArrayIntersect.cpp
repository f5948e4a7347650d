/*
 * Searches the other array from its start for each element of the receiver, so the cost grows with
 * the product of both lengths.
 */
#include "ui/bridges/NSArrayIntersect.h"

#include <algorithm>

namespace oxgui {

oxplatform::Object::Array NSArrayIntersect::intersectArray(const oxplatform::Object::Array& receiver,
                                                           const oxplatform::Object::Array& other) {
  oxplatform::Object::Array result;
  for (const oxplatform::Object& element : receiver)
    if (std::find(other.begin(), other.end(), element) != other.end()) result.push_back(element);
  return result;
}

}  // namespace oxgui
