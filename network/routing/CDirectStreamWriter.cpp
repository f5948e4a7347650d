/*
 * Gives each request a fresh writer of its own; both ids are ignored because a writer has no
 * state.
 */
#include "network/routing/CDirectStreamWriter.h"

namespace oxnetwork {

std::shared_ptr<oxasiolib::IStreamWriter> CDirectStreamWriterFactory::CreateWriter(std::uint32_t /*streamFactoryId*/,
                                                                                   std::uint32_t /*streamId*/) {
  return std::make_shared<CDirectStreamWriter>();
}

}  // namespace oxnetwork
