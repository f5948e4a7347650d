#pragma once
// The results of an attempt, as the request reads them when it ends: the
// response code and the byte counts, each none when the library cannot say.

#include <cstdint>
#include <optional>

namespace oxhttp {

class ICurlEasyInfo {
 public:
  virtual ~ICurlEasyInfo() = default;
  // The last response's status (0 until a response arrived).
  virtual std::optional<std::int32_t> GetResponseCode() const = 0;
  // Body bytes received and sent.
  virtual std::optional<std::uint64_t> GetDownloadSize() const = 0;
  virtual std::optional<std::uint64_t> GetUploadSize() const = 0;
};

}  // namespace oxhttp
