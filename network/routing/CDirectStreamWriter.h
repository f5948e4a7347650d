#pragma once
// The cache writer of a pseudo router's streams: nothing is kept (size 0),
// so no late subscriber replays a file.

#include "transport/streams/IStreamWriter.h"
#include "transport/streams/IStreamWriterFactory.h"

#include <cstdint>
#include <memory>

namespace oxnetwork {

class CDirectStreamWriter : public oxasiolib::IStreamWriter {
 public:
  void Write(const oxhelper::CCommand&) override {}
  std::uint32_t GetSize() override { return 0; }
};

class CDirectStreamWriterFactory : public oxasiolib::IStreamWriterFactory {
 public:
  std::shared_ptr<oxasiolib::IStreamWriter> CreateWriter(std::uint32_t streamFactoryId,
                                                         std::uint32_t streamId) override;
};

}  // namespace oxnetwork
