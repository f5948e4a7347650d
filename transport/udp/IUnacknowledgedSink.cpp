/*
 * Provides the sink interface's virtual destructor; the interface itself holds no state.
 */
#include "transport/udp/IUnacknowledgedSink.h"

namespace oxasiolib {

IUnacknowledgedSink::~IUnacknowledgedSink() = default;

}  // namespace oxasiolib
