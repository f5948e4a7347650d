#pragma once
// A platform object that holds a shared pointer to a core object of any
// class, so that the object travels through platform collections,
// notification user information and properties and stays alive while any box
// (or core owner) holds it. A copy is a second box sharing the one object;
// the object itself is never copied.
//
// Not locked: copying the pointer out is safe from any thread (the counts are
// atomic), setting it concurrently is not.
#include "platform/PlatformObject.h"

#include <memory>

namespace oxgui {

class SharedPointerContainer : public oxplatform::PlatformObject {
 public:
  // A new box with an empty pointer.
  static std::shared_ptr<SharedPointerContainer> sharedPointerContainer();
  // A new box holding (sharing) the pointer.
  static std::shared_ptr<SharedPointerContainer> sharedPointerContainerWithSharedPointer(
      std::shared_ptr<void> pointer);

  SharedPointerContainer() = default;
  explicit SharedPointerContainer(std::shared_ptr<void> pointer);
  ~SharedPointerContainer() override = default;

  // A new box of the receiver's class holding the same pointer.
  virtual std::shared_ptr<SharedPointerContainer> copy() const;

  std::shared_ptr<void> sharedPointer() const { return m_sharedPointer; }
  // The old object loses this box as an owner.
  void setSharedPointer(std::shared_ptr<void> pointer) { m_sharedPointer = std::move(pointer); }

  // The pointer as the class the caller put in (unchecked: the caller knows
  // what the box was made with).
  template <class T>
  std::shared_ptr<T> sharedPointerAs() const {
    return std::static_pointer_cast<T>(m_sharedPointer);
  }

 private:
  std::shared_ptr<void> m_sharedPointer;
};

}  // namespace oxgui
