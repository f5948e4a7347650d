/*
 * Anchors the interface's virtual destructor, so handlers can be destroyed through it.
 */
#include "meetings/IStreamCommitHandler.h"

namespace oxasiolib {

IStreamCommitHandler::~IStreamCommitHandler() = default;

}  // namespace oxasiolib
