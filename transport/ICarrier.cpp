/*
 * Anchors the carrier interface's virtual destructor in one translation unit.
 */
#include "transport/ICarrier.h"

namespace oxasiolib {

ICarrier::~ICarrier() = default;

}  // namespace oxasiolib
