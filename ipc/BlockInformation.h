#pragma once
// The blocked-connection counters of one partner, as the network side's hub
// keeps them for every process of the command channel (control type 46): the
// partner's key, the time until which its connections stay blocked, how often
// it has been blocked and its failed attempts since the last block.

#include <cstdint>

namespace oxclientbase {

class BlockInformation {
 public:
  explicit BlockInformation(std::uint32_t key) : m_key(key) {}
  virtual ~BlockInformation() = default;

  virtual void SetBlockedUntil(std::uint32_t value) { m_blockedUntil = value; }
  virtual std::uint32_t GetBlockedUntil() const { return m_blockedUntil; }
  virtual void SetBlockCount(std::uint32_t value) { m_blockCount = value; }
  virtual std::uint32_t GetBlockCount() const { return m_blockCount; }
  virtual void SetFailedAttempts(std::uint32_t value) { m_failedAttempts = value; }
  virtual std::uint32_t GetFailedAttempts() const { return m_failedAttempts; }

  std::uint32_t GetKey() const { return m_key; }
  // Whether the record is the one of the partner with this ID (its key).
  bool IsForPartner(std::uint32_t partnerId) const { return m_key == partnerId; }

 private:
  std::uint32_t m_key;
  std::uint32_t m_blockedUntil = 0;
  std::uint32_t m_blockCount = 0;
  std::uint32_t m_failedAttempts = 0;
};

}  // namespace oxclientbase
