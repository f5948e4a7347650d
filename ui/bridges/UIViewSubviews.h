#pragma once
// Searches through a view's subviews. Each answers a new list of every view
// below the receiver (never the receiver) that matches, depth first: each
// direct subview in subview order, followed by the matches inside it.
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxgui {

class UIViewSubviews {
 public:
  using Views = std::vector<std::shared_ptr<oxplatform::View>>;

  // The views whose class name (without namespaces) equals the name.
  static Views getSubviewsWithClassName(const oxplatform::View& receiver, const std::string& className);
  static Views findSubviewsWithCondition(const oxplatform::View& receiver,
                                         const std::function<bool(const oxplatform::View&)>& condition);
  // The views of class T or of a class derived from it.
  template <class T>
  static Views findSubviewsWithClassOrSuperclass(const oxplatform::View& receiver) {
    return findSubviewsWithCondition(receiver,
                                     [](const oxplatform::View& view) { return dynamic_cast<const T*>(&view) != nullptr; });
  }
};

}  // namespace oxgui
