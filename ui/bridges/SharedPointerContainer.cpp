/*
 * Boxes a type-erased shared pointer. The factories and copy each build a new box; a copy shares
 * the object but has its own pointer, so setting one box later leaves the other unchanged.
 */
#include "ui/bridges/SharedPointerContainer.h"

#include <memory>
#include <utility>

namespace oxgui {

std::shared_ptr<SharedPointerContainer> SharedPointerContainer::sharedPointerContainer() {
  return std::make_shared<SharedPointerContainer>();
}

std::shared_ptr<SharedPointerContainer> SharedPointerContainer::sharedPointerContainerWithSharedPointer(
    std::shared_ptr<void> pointer) {
  return std::make_shared<SharedPointerContainer>(std::move(pointer));
}

SharedPointerContainer::SharedPointerContainer(std::shared_ptr<void> pointer) : m_sharedPointer(std::move(pointer)) {}

std::shared_ptr<SharedPointerContainer> SharedPointerContainer::copy() const {
  return std::make_shared<SharedPointerContainer>(m_sharedPointer);
}

}  // namespace oxgui
