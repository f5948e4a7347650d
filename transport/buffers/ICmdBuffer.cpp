/*
 * Defines the buffer interface's virtual destructor once, out of line.
 */
#include "transport/buffers/ICmdBuffer.h"

namespace oxasiolib {

ICmdBuffer::~ICmdBuffer() = default;

}  // namespace oxasiolib
