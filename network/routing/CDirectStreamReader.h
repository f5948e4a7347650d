#pragma once
// The cache reader of a pseudo router's streams: a pseudo router keeps no
// cache file, so a reader holds what it was made with and reads nothing.

#include "transport/streams/IStreamReader.h"
#include "transport/streams/IStreamReaderFactory.h"

#include <cstdint>
#include <memory>

namespace oxnetwork {

class CDirectStreamReader : public oxasiolib::IStreamReader {
 public:
  CDirectStreamReader(oxasiolib::IStreamReaderFactory::Callback callback, std::uint32_t streamFactoryId,
                      std::uint32_t streamId);
  ~CDirectStreamReader() override;
  void ReadNext() override {}

  std::uint32_t GetStreamFactoryId() const { return m_streamFactoryId; }
  std::uint32_t GetStreamId() const { return m_streamId; }

 private:
  oxasiolib::IStreamReaderFactory::Callback m_callback;
  const std::uint32_t m_streamFactoryId;
  const std::uint32_t m_streamId;
};

class CDirectStreamReaderFactory : public oxasiolib::IStreamReaderFactory {
 public:
  std::shared_ptr<oxasiolib::IStreamReader> CreateReader(Callback callback, std::uint32_t streamFactoryId,
                                                         std::uint32_t streamId) override;
};

}  // namespace oxnetwork
