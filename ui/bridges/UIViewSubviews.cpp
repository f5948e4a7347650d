/*
 * Walks a view tree recursively; the searches share one walk and differ in their condition.
 */
#include "ui/bridges/UIViewSubviews.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxgui {

namespace {

void Collect(const oxplatform::View& view, const std::function<bool(const oxplatform::View&)>& condition,
             UIViewSubviews::Views& found) {
  for (const std::shared_ptr<oxplatform::View>& subview : view.subviews()) {
    // The search goes on inside a match too, so matches nested in one another are all found.
    if (condition(*subview)) found.push_back(subview);
    Collect(*subview, condition, found);
  }
}

}  // namespace

UIViewSubviews::Views UIViewSubviews::getSubviewsWithClassName(const oxplatform::View& receiver,
                                                               const std::string& className) {
  // Capturing the name by reference holds because the walk ends before this call returns.
  return findSubviewsWithCondition(receiver,
                                   [&](const oxplatform::View& view) { return view.className() == className; });
}

UIViewSubviews::Views UIViewSubviews::findSubviewsWithCondition(
    const oxplatform::View& receiver, const std::function<bool(const oxplatform::View&)>& condition) {
  Views found;
  Collect(receiver, condition, found);
  return found;
}

}  // namespace oxgui
