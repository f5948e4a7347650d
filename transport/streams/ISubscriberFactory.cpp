/*
 * Holds the subscriber factory interface's destructor body, shared by its implementations.
 */
#include "transport/streams/ISubscriberFactory.h"

namespace oxasiolib {

ISubscriberFactory::~ISubscriberFactory() = default;

}  // namespace oxasiolib
