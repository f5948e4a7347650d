#pragma once
// The root of the platform's reference objects that travel where values go
// (a notification's user information, an array, a property): an object held
// by shared pointer, kept alive by every holder and compared by identity.
// Classes of the layers above derive from it (the user interface's box of a
// core object, for one) and come back typed through Object::AsObject.

namespace oxplatform {

class PlatformObject {
 public:
  virtual ~PlatformObject() = default;

 protected:
  PlatformObject() = default;
  PlatformObject(const PlatformObject&) = default;
  PlatformObject& operator=(const PlatformObject&) = default;
};

}  // namespace oxplatform
