#pragma once
// A drawing context shared by reference count: it is created with one
// reference, ContextRetain adds one and ContextRelease drops one; the context
// goes away when the last reference is dropped. Both accept a null context.
#include <atomic>

namespace oxplatform {

class GraphicsContext {
 public:
  // A new context holding one reference; the caller releases it.
  static GraphicsContext* Create();

  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // The references held now.
  long RetainCount() const { return retainCount_.load(); }

 private:
  GraphicsContext() = default;
  ~GraphicsContext() = default;
  friend GraphicsContext* ContextRetain(GraphicsContext* context);
  friend void ContextRelease(GraphicsContext* context);

  std::atomic<long> retainCount_{1};
};

// Adds a reference; returns the context.
GraphicsContext* ContextRetain(GraphicsContext* context);
// Drops a reference; the last one destroys the context.
void ContextRelease(GraphicsContext* context);

}  // namespace oxplatform
