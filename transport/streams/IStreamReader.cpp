/*
 * Defines the virtual destructor, so a reader can be deleted through IStreamReader.
 */
#include "transport/streams/IStreamReader.h"

namespace oxasiolib {

IStreamReader::~IStreamReader() = default;

}  // namespace oxasiolib
