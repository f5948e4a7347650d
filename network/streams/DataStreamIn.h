#pragma once
// One data stream that the partner registered, as the receiving side keeps
// it: the stream's description, its command parser (plain or double-layered,
// in the stream's compression), the packets that wait (CPacketCache), the
// number of the last packet processed, the subscription, the stream's cipher
// (the session key's receiving direction) and, for bucket packets, one layer
// parser per bucket ID. Beside the cache and each parser it keeps what it
// charged to the session's byte budget for them. StreamManagerIncoming
// touches all of it on its strand only.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommandParser.h"
#include "core/commands/DataStream.h"
#include "encryption/crypto/CAESEncryption.h"
#include "network/streams/CPacketCache.h"

namespace oxnetwork::StreamManagerInternals {

class DataStreamIn : public oxhelper::DataStream {
 public:
  // A parser and the bytes charged for what it holds.
  struct Parser {
    std::shared_ptr<oxhelper::IBCommandParser> parser;
    std::uint64_t charged = 0;
  };

  // `compression` 1 to 8 (else the parser throws oxhelper::CException);
  // `sessionKey` the 48-byte key block (a stream without one cannot decipher).
  DataStreamIn(const std::vector<std::uint8_t>& sessionKey, std::uint32_t compression, bool doubleLayered);
  ~DataStreamIn() override;

  // A new parser in the compression: double-layered or plain.
  static std::shared_ptr<oxhelper::IBCommandParser> MakeParser(std::uint32_t compression, bool doubleLayered);

  Parser m_parser;
  std::shared_ptr<CPacketCache> m_cache = std::make_shared<CPacketCache>();
  std::uint64_t m_cacheCharged = 0;
  std::uint32_t m_lastPacketNumber = 0;
  bool m_subscribed = false;
  // A parser failed: packets are dropped until one restarts the sequence.
  bool m_waitingForRestart = false;
  oxhelper::CAESEncryption m_cipher;
  bool m_hasKey = false;
  std::vector<Parser> m_layerParsers;
};

}  // namespace oxnetwork::StreamManagerInternals
