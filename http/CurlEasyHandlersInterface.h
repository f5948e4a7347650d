#pragma once
// What a transfer reports to the one who runs it (the request of an
// attempt). Everything is called on the client's strand, from inside the
// transfer library's calls.

#include <cstddef>
#include <cstdint>

namespace oxhttp {

class CurlEasyHandlersInterface {
 public:
  // The transfer ended with the library's result code (0: success).
  virtual void CurlFinished(std::int32_t code) = 0;
  // A piece of the response body; all of it is taken.
  virtual void CurlWriteCallback(const char* data, std::size_t length) = 0;
  // One response header line with its line end: `length` accepts it, 0 aborts the transfer.
  virtual std::size_t CurlHeaderCallback(const char* data, std::size_t length) = 0;
  // Fills at most `size` upload bytes into the buffer: their count, or a
  // library read code (CURL_READFUNC_PAUSE, CURL_READFUNC_ABORT; 0 ends the body).
  virtual std::size_t CurlReadCallback(char* buffer, std::size_t size) = 0;
  // Restarts the request body from its first byte; false when it cannot.
  virtual bool CurlRewindCallback() = 0;
  virtual ~CurlEasyHandlersInterface() = default;
};

}  // namespace oxhttp
