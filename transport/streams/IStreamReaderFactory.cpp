/*
 * Gives the reader factory interface its destructor, which releases nothing itself.
 */
#include "transport/streams/IStreamReaderFactory.h"

namespace oxasiolib {

IStreamReaderFactory::~IStreamReaderFactory() = default;

}  // namespace oxasiolib
