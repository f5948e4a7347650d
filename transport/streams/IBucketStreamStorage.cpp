/*
 * Defines the virtual destructor through which bucket storages can be deleted.
 */
#include "transport/streams/IBucketStreamStorage.h"

namespace oxasiolib {

IBucketStreamStorage::~IBucketStreamStorage() = default;

}  // namespace oxasiolib
