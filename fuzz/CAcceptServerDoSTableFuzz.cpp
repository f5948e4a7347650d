// The accept server's connect-rate table fed connects of peer addresses and
// its cleanups at times the input chooses (each connect a little later than
// the one before), with a window and a capacity the input chooses. A model
// of its contract, kept here with this target's own reading of the
// addresses, must agree with it after every step: an IPv6 peer counts by
// its /64 and an IPv4 peer (also one mapped into IPv6) by its address; a
// connect returns the count of its address's connects since the address's
// entry began, this one included, so that no address gets past its connect
// limit within the interval; a window is not moved by later connects and an
// entry ends only when a cleanup at or after its expiry removes it, or when
// a new address finds the table full and evicts the entry that expires
// first (each eviction counted); the table never holds more than its
// capacity.
//
// Input: FuzzedDataProvider's choices: the window and the capacity, then
// steps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzSupport.h"
#include "transport/connection/CAcceptServer.h"

namespace oxfuzz::c_accept_server_dos_table_fuzz {
namespace {

using oxasiolib::CAcceptServer;

constexpr int kMaxSteps = 256;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "CAcceptServerDoSTableFuzz: %s\n", what);
  std::abort();
}

// What a peer counts as, read here: the four bytes of an IPv4 peer (plain
// or mapped), the first eight of an IPv6 one, told apart by their length.
std::vector<std::uint8_t> PeerKey(const boost::asio::ip::address& peer) {
  if (peer.is_v4()) {
    const auto bytes = peer.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = peer.to_v6().to_bytes();
  bool mapped = bytes[10] == 0xFF && bytes[11] == 0xFF;
  for (int i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
  if (mapped) return {bytes.begin() + 12, bytes.end()};
  return {bytes.begin(), bytes.begin() + 8};
}

// A peer of a few networks: the input picks the network and the rest.
boost::asio::ip::address Peer(FuzzedDataProvider& in) {
  const auto network = in.ConsumeIntegralInRange<std::uint8_t>(0, 7);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return boost::asio::ip::address_v4(0x0A000000u | network);
    case 1: {
      boost::asio::ip::address_v6::bytes_type bytes{};
      bytes[10] = 0xFF;
      bytes[11] = 0xFF;
      bytes[12] = 10;
      bytes[15] = network;
      return boost::asio::ip::address_v6(bytes);
    }
    default: {
      boost::asio::ip::address_v6::bytes_type bytes{};
      bytes[0] = 0x20;
      bytes[1] = 0x01;
      bytes[7] = network;
      // The host's half: any bytes.
      for (std::size_t i = 8; i < 16; ++i) bytes[i] = in.ConsumeIntegral<std::uint8_t>();
      return boost::asio::ip::address_v6(bytes);
    }
  }
}

struct ModelEntry {
  std::uint64_t expiry = 0;
  std::uint32_t count = 0;
};

void Run(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t window = in.ConsumeIntegralInRange<std::uint64_t>(0, 5000);
  const std::size_t capacity = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  CAcceptServer::DoSTable table(capacity);
  std::map<std::vector<std::uint8_t>, ModelEntry> model;
  std::uint64_t now = in.ConsumeIntegral<std::uint32_t>();
  for (int step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
      now += in.ConsumeIntegralInRange<std::uint64_t>(0, 2 * window + 2);
      table.RemoveExpired(now);
      std::erase_if(model, [now](const auto& entry) { return entry.second.expiry <= now; });
    } else {
      // Strictly later than the step before: no two entries expire at once.
      now += 1 + in.ConsumeIntegralInRange<std::uint64_t>(0, window);
      const boost::asio::ip::address peer = Peer(in);
      Require(PeerKey(CAcceptServer::DoSTable::CountedAs(peer)) == PeerKey(peer),
              "a peer counts as another network");
      const std::uint32_t count = table.CountConnect(peer, now, window);
      std::size_t evicted = 0;
      if (capacity == 0) {
        Require(count == 1, "a table of no capacity counts");
      } else {
        auto it = model.find(PeerKey(peer));
        if (it == model.end()) {
          while (model.size() >= capacity) {
            auto first = model.begin();
            for (auto candidate = model.begin(); candidate != model.end(); ++candidate) {
              if (candidate->second.expiry < first->second.expiry) first = candidate;
            }
            model.erase(first);
            ++evicted;
          }
          it = model.emplace(PeerKey(peer), ModelEntry{now + window, 0}).first;
        }
        ++it->second.count;
        Require(count == it->second.count, "a connect is counted other than its address's connects since its entry began");
      }
      Require(table.TakeEvicted() == evicted, "evictions other than of a full table's first expiring entry");
    }
    Require(table.Size() == model.size() && table.Size() <= capacity, "the table holds other entries than it should");
  }
}

}  // namespace
}  // namespace oxfuzz::c_accept_server_dos_table_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(0, [&] { oxfuzz::c_accept_server_dos_table_fuzz::Run(data, size); });
}
