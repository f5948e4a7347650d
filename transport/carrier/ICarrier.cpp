/*
 * Holds the out-of-line definition of the carrier interface's virtual destructor.
 */
#include "transport/carrier/ICarrier.h"

namespace oxasiolib {

ICarrier::~ICarrier() = default;

}  // namespace oxasiolib
