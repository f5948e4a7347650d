/*
 * Gives the behaviour interface its out-of-line destructor, needed for deletion through base
 * pointers.
 */
#include "transport/udp/ICCmdSpecificBehavior.h"

namespace oxasiolib {

ICCmdSpecificBehavior::~ICCmdSpecificBehavior() = default;

}  // namespace oxasiolib
