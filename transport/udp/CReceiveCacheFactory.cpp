/*
 * Derives a datagram's cache key, cache kind and behaviour from its command type and its
 * unnumbered flag. HasSpecificBehavior, CreateSpecificBehavior and GetCacheKey each sort the type
 * into the same groups and have to agree, so a new group must be added to all three.
 * CReceiveCacheManager calls them in order: first the type check, then the key for its look-up,
 * and CreateReceiveCache only when the look-up finds nothing.
 */
#include "transport/udp/CReceiveCacheFactory.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "transport/udp/CSpecificBehaviorDataStream.h"
#include "transport/udp/CSpecificBehaviorProtected.h"
#include "transport/udp/CTolerantReceiveCache.h"
#include "transport/udp/CUDPReceiveCache.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>

namespace oxasiolib {

namespace {

constexpr std::uint16_t kProtectedCommandType = 112;
// The most payload bytes a dump shows.
constexpr std::size_t kMaxDumpBytes = 1024;

// A type added to this list gets the data-stream behaviour and a stream-id key together, as all
// three type checks go through it.
bool IsDataStreamType(std::uint16_t type) { return type == 107 || type == 116 || type == 118 || type == 119; }

void LogInvalidType(const void* key, std::uint16_t type, const IUdpCmdBuffer& datagram) {
  // Tested first so that the hex dump is not built when the line would not be logged; a level of
  // exactly 400 still logs.
  if (oxhelper::GetLogLevel() > 400) return;
  const auto payload = datagram.GetStreamBuf().data();
  const std::wstring dump = oxhelper::HexDump(static_cast<const std::uint8_t*>(payload.data()),
                                              std::min(payload.size(), kMaxDumpBytes));
  oxhelper::LogRateLimited(
      400, key,
      boost::wformat(L"CReceiveCacheFactory::CreateSpecificBehavior(): Invalid CCmdType %1% UDP buffer dump %2%") %
          type % dump);
}

}  // namespace

// Looks at the number alone and neither logs nor throws, so it can be asked before the header is
// read.
bool CReceiveCacheFactory::HasSpecificBehavior(std::uint16_t commandType) {
  return IsDataStreamType(commandType) || commandType == kProtectedCommandType;
}

CReceiveCacheFactory::Created CReceiveCacheFactory::CreateReceiveCache(const IUdpCmdBuffer& datagram,
                                                                       std::weak_ptr<CReceiveCacheManager> manager) {
  Created created;
  // Both kinds get only a weak reference to the manager. The manager owns its caches through
  // shared pointers, so a strong reference back would keep both alive for good.
  std::shared_ptr<CUDPReceiveCache> cache = datagram.IsUnnumbered()
                                                ? std::make_shared<CTolerantReceiveCache>(manager)
                                                : std::make_shared<CUDPReceiveCache>(manager);
  std::shared_ptr<ICCmdSpecificBehavior> behavior = CreateSpecificBehavior(datagram);
  // Without a behaviour the cache just made is released on return, and the caller gets a key with
  // a null cache.
  if (behavior) {
    cache->SetBehavior(std::move(behavior));
    created.cache = std::move(cache);
  }
  created.key = GetCacheKey(datagram);
  return created;
}

std::shared_ptr<ICCmdSpecificBehavior> CReceiveCacheFactory::CreateSpecificBehavior(const IUdpCmdBuffer& datagram) {
  const std::uint16_t type = datagram.PeekCCmdType();
  if (IsDataStreamType(type)) return std::make_shared<CSpecificBehaviorDataStream>();
  if (type == kProtectedCommandType) return std::make_shared<CSpecificBehaviorProtected>();
  // The address of this static, not its value, is the key for the rate limit. GetCacheKey has a
  // static of its own, so the two places are told apart.
  static const int key = 0;
  LogInvalidType(&key, type, datagram);
  return nullptr;
}

std::int32_t CReceiveCacheFactory::GetCacheKey(const IUdpCmdBuffer& datagram) {
  const std::uint16_t type = datagram.PeekCCmdType();
  if (IsDataStreamType(type)) {
    return static_cast<std::int32_t>(CSpecificBehaviorDataStream::ReadHeader(datagram).GetStreamId());
  }
  if (type == kProtectedCommandType) return -1;
  static const int key = 0;
  LogInvalidType(&key, type, datagram);
  // This 0 does not mark an error: a data stream with id 0 has the same key. Callers have to check
  // HasSpecificBehavior before they look anything up under it.
  return 0;
}

}  // namespace oxasiolib
