/*
 * Holds the flow-control interface's destructor body; pacing itself belongs to implementations.
 */
#include "transport/streams/IBucketStreamFlowControl.h"

namespace oxasiolib {

IBucketStreamFlowControl::~IBucketStreamFlowControl() = default;

}  // namespace oxasiolib
