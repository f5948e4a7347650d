#pragma once
// The GUI backend's root object, handed to the command handlers that the
// application makes. Opaque here: the handlers only keep it.

namespace oxmodellocator {

class IBackendRoot {
 public:
  virtual ~IBackendRoot() = default;
};

}  // namespace oxmodellocator
