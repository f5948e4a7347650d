#pragma once
// Keeps a drawing context alive while work queued for it is pending: the
// wrapper takes one reference on the context it is made with and drops that
// reference when it goes away.
#include "platform/GraphicsContext.h"

class CGContextWrapper {
 public:
  explicit CGContextWrapper(oxplatform::GraphicsContext* context);
  ~CGContextWrapper();
  CGContextWrapper(const CGContextWrapper&) = delete;
  CGContextWrapper& operator=(const CGContextWrapper&) = delete;

  oxplatform::GraphicsContext* context() const { return context_; }
  // A plain setter: takes no reference. The reference taken at construction
  // stays on the first context and is dropped from it.
  void setContext(oxplatform::GraphicsContext* context) { context_ = context; }

 private:
  oxplatform::GraphicsContext* context_;
  oxplatform::GraphicsContext* retained_;
};
