// Feeds send-callback responses to a map of pending reply callbacks. The
// input is records: a uint16 length (little-endian) and that many bytes,
// parsed as one command wire form (a record cut short by the end takes what is
// left) and handed to HandleSendCallback whatever its type. Four callbacks are
// pending at the start; every callback that runs registers a new one, and
// those pending at the end fail. A callback that runs twice traps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/IPCCallbackMap.h"

namespace oxfuzz::ipc_callback_map_fuzz {

namespace {

constexpr std::size_t kMaxResponses = 512;
constexpr int kPendingAtStart = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;

  oxhelper::IPCCallbackMap map;
  std::set<int> called;
  std::function<void()> registerOne;
  registerOne = [&]() {
    auto id = std::make_shared<int>(0);
    *id = map.Register([&, id](const boost::system::error_code&, const oxhelper::BCommand&) {
      if (!called.insert(*id).second) std::abort();  // called twice
      if (called.size() < kMaxResponses) registerOne();
    });
  };
  for (int i = 0; i < kPendingAtStart; ++i) registerOne();

  std::size_t position = 0;
  for (std::size_t records = 0; records < kMaxResponses && position + 2 <= size; ++records) {
    std::size_t length = data[position] | (data[position + 1] << 8);
    position += 2;
    if (length > size - position) length = size - position;
    oxhelper::BCommand response;
    if (response.TryDeserialize(data + position, length) != 0) map.HandleSendCallback(response);
    position += length;
  }
  map.FailAll();
  return 0;
}

}  // namespace oxfuzz::ipc_callback_map_fuzz
