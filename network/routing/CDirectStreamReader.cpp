/*
 * Builds stream readers that only hold their creation arguments: the factory moves the callback
 * into a new reader together with both ids. ReadNext is empty, so the reader never calls the
 * callback and merely keeps it until its own destruction.
 */
#include "network/routing/CDirectStreamReader.h"

#include <utility>

namespace oxnetwork {

CDirectStreamReader::CDirectStreamReader(oxasiolib::IStreamReaderFactory::Callback callback,
                                         std::uint32_t streamFactoryId, std::uint32_t streamId)
    : m_callback(std::move(callback)), m_streamFactoryId(streamFactoryId), m_streamId(streamId) {}

CDirectStreamReader::~CDirectStreamReader() = default;

std::shared_ptr<oxasiolib::IStreamReader> CDirectStreamReaderFactory::CreateReader(Callback callback,
                                                                                   std::uint32_t streamFactoryId,
                                                                                   std::uint32_t streamId) {
  return std::make_shared<CDirectStreamReader>(std::move(callback), streamFactoryId, streamId);
}

}  // namespace oxnetwork
