/*
 * Creates the mutex at construction, so a new descriptor's m_mutex is never null.
 */
#include "core/commands/DataStream.h"

namespace oxhelper {

DataStream::DataStream() : m_mutex(std::make_shared<std::mutex>()) {}

DataStream::~DataStream() = default;

}  // namespace oxhelper
