#pragma once
// Sorts received datagrams into receive caches: decides a datagram's cache
// key, makes the cache of the right kind and gives it its behaviour.
//
//   data streams (types 107, 116, 118, 119): key = the stream id of the
//     data-stream header, the data-stream behaviour;
//   protected commands (type 112): key -1 (one cache for all), the protected
//     behaviour;
//   any other type: no behaviour and no cache, with the level-400 line
//     "CReceiveCacheFactory::CreateSpecificBehavior(): Invalid CCmdType ..."
//     and a dump of the payload (its first 1024 bytes), rate-limited: a peer
//     decides how often it comes.
//
// Unnumbered datagrams (flag 0x04) get a tolerant cache, the others a strict one.

#include <cstdint>
#include <memory>
#include <utility>

namespace oxasiolib {

class CReceiveCacheManager;
class CUDPReceiveCache;
class ICCmdSpecificBehavior;
class IUdpCmdBuffer;

class CReceiveCacheFactory {
 public:
  struct Created {
    std::int32_t key = 0;
    std::shared_ptr<CUDPReceiveCache> cache;  // none for a type without behaviour
  };

  // Whether datagrams of the type have a behaviour (and so a cache).
  static bool HasSpecificBehavior(std::uint16_t commandType);
  // The cache for a datagram (and its key), or none; logs the invalid type
  // twice then, for the behaviour and for the key.
  static Created CreateReceiveCache(const IUdpCmdBuffer& datagram, std::weak_ptr<CReceiveCacheManager> manager);
  static std::shared_ptr<ICCmdSpecificBehavior> CreateSpecificBehavior(const IUdpCmdBuffer& datagram);
  // Throws oxhelper::CCmdDataStreamException for a data-stream datagram
  // whose header is not readable.
  static std::int32_t GetCacheKey(const IUdpCmdBuffer& datagram);
};

}  // namespace oxasiolib
