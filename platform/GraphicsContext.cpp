#include "platform/GraphicsContext.h"

namespace oxplatform {

GraphicsContext* GraphicsContext::Create() { return new GraphicsContext(); }

GraphicsContext* ContextRetain(GraphicsContext* context) {
  if (context) context->retainCount_.fetch_add(1, std::memory_order_relaxed);
  return context;
}

void ContextRelease(GraphicsContext* context) {
  if (context && context->retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete context;
}

}  // namespace oxplatform
