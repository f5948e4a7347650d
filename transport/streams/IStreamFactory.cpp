/*
 * Holds the factory interface's destructor body; creating streams is left to implementations.
 */
#include "transport/streams/IStreamFactory.h"

namespace oxasiolib {

IStreamFactory::~IStreamFactory() = default;

}  // namespace oxasiolib
