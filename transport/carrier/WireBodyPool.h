#pragma once
// Bodies of bulk commands kept for the next ones. A carrier copies a command
// its caller keeps into a buffer of its own and holds that until the peer
// acknowledges it; a bulk transfer would otherwise take a fresh buffer for
// every command and give it back moments later, and the allocator hands such
// memory to the system and takes it back page by page (a fault and a cleared
// page for every 4 KiB). The pool keeps what comes back, up to a bound in
// bytes, and hands it out again for a body of the same length. Used from
// any thread.

#include "core/commands/CCommand.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace oxasiolib {

class WireBodyPool {
 public:
  // Bodies below this size are not kept: their buffers cost the allocator little.
  static constexpr std::uint32_t kSmallestKeptBody = 4096;

  explicit WireBodyPool(std::size_t limitBytes);
  WireBodyPool(const WireBodyPool&) = delete;
  WireBodyPool& operator=(const WireBodyPool&) = delete;
  ~WireBodyPool();

  // A command of the type with a body of `length` bytes that are not set
  // (a kept one where one of that length is there), class, flags and
  // attachment as a new command has them.
  oxhelper::CCommand Take(std::uint16_t type, std::uint32_t length);
  // Keeps the command's body for a later Take while the bound allows;
  // otherwise it is let go. The command is left empty either way.
  void Give(oxhelper::CCommand&& command);
  // Lets every kept body go.
  void Clear();

  std::size_t KeptBytes() const;

 private:
  const std::size_t m_limitBytes;
  mutable std::mutex m_mutex;
  std::vector<oxhelper::CCommand> m_kept;
  std::size_t m_keptBytes = 0;
};

}  // namespace oxasiolib
