/*
 * Defines IStream's destructor, run last when a concrete stream is destroyed.
 */
#include "transport/streams/IStream.h"

namespace oxasiolib {

IStream::~IStream() = default;

}  // namespace oxasiolib
