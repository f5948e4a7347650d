#include "transport/buffers/ICmdBuffer.h"

namespace oxasiolib {

ICmdBuffer::~ICmdBuffer() = default;

void ICmdBuffer::AppendDataBuffers(std::vector<boost::asio::const_buffer>& out) const {
  for (const boost::asio::const_buffer& range : GetDataBuffers()) {
    if (range.size() != 0) out.push_back(range);
  }
}

}  // namespace oxasiolib
