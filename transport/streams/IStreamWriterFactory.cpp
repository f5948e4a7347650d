/*
 * Supplies the out-of-line destructor that derived writer factories call on destruction.
 */
#include "transport/streams/IStreamWriterFactory.h"

namespace oxasiolib {

IStreamWriterFactory::~IStreamWriterFactory() = default;

}  // namespace oxasiolib
