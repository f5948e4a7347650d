#pragma once
// What the connections and carriers ask of the remote session that owns them.
// The remote session implements it; the interface grows with the carriers.

#include <cstdint>

namespace oxasiolib {

class IRemoteSession {
 public:
  virtual ~IRemoteSession();
  // The session object's id, printed in the carriers' log lines.
  virtual std::uint64_t GetID() const = 0;
  // The partner's client id; 0 when unknown.
  virtual std::uint32_t GetClientID() const = 0;
};

}  // namespace oxasiolib
