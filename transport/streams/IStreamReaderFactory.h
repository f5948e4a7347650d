#pragma once
// Opens the cache file of a cached stream for one subscriber's replay (see
// IStreamReader for how pieces are handed over). May throw when the file
// cannot be opened.

#include <boost/asio/streambuf.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxasiolib {

class IStreamReader;

class IStreamReaderFactory {
 public:
  // Called with the reader's buffer: the bytes read so far and not yet taken.
  using Callback = std::function<void(boost::asio::streambuf& buffer)>;

  virtual ~IStreamReaderFactory();
  virtual std::shared_ptr<IStreamReader> CreateReader(Callback callback, std::uint32_t streamFactoryId,
                                                      std::uint32_t streamId) = 0;
};

}  // namespace oxasiolib
