/*
 * Supplies the one non-pure member of IPrioritizedSender, its virtual destructor.
 */
#include "transport/streams/IPrioritizedSender.h"

namespace oxasiolib {

IPrioritizedSender::~IPrioritizedSender() = default;

}  // namespace oxasiolib
