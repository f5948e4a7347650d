/*
 * Defines IStreamWriter's destructor; the interface has no file state to release.
 */
#include "transport/streams/IStreamWriter.h"

namespace oxasiolib {

IStreamWriter::~IStreamWriter() = default;

}  // namespace oxasiolib
