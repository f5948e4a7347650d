#pragma once
// A remote session with fixed ids, for tests of connections and carriers.

#include "transport/IRemoteSession.h"

#include <cstdint>

namespace oxtest::transporttest {

class FakeRemoteSession : public oxasiolib::IRemoteSession {
 public:
  explicit FakeRemoteSession(std::uint64_t id = 4711, std::uint32_t clientId = 0) : id_(id), clientId_(clientId) {}
  std::uint64_t GetID() const override { return id_; }
  std::uint32_t GetClientID() const override { return clientId_; }

 private:
  std::uint64_t id_;
  std::uint32_t clientId_;
};

}  // namespace oxtest::transporttest
