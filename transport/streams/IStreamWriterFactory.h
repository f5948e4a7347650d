#pragma once
// Makes the cache file of a cached stream when the stream is created. None
// when no file can be made (not enough room); a failure to make one is thrown
// as oxhelper::CException, whose text the stream factory logs.

#include <cstdint>
#include <memory>

namespace oxasiolib {

class IStreamWriter;

class IStreamWriterFactory {
 public:
  virtual ~IStreamWriterFactory();
  virtual std::shared_ptr<IStreamWriter> CreateWriter(std::uint32_t streamFactoryId, std::uint32_t streamId) = 0;
};

}  // namespace oxasiolib
