#pragma once
// The legacy data channel's reassembly: the data of each packet, in order, is
// deciphered when it is marked so, and read per priority class (inflated for
// classes with the deflate bit). The first 12 bytes of the whole channel,
// whatever their class, are the partner's channel header: they are handed on
// once as a command of type 53 in class 4 (parameter 252 the session ID,
// parameter 1 the 12 bytes) and never parsed. Every complete command goes to
// the data accumulator's routing, with the partner as its sending participant
// (parameter 248) when it names none.
//
// Bytes that do not decipher, inflate or parse break the channel for good:
// "LegacyDataAccumulator[%1%]::AddData(): class %2% unreadable, session ended"
// (400), the session ends with reason 0, and nothing is read after them.
//
// What the parsers hold (buffered, inflated, half-read commands of every
// class a partner names) is charged to the session's byte budget after each
// piece of data; past it the channel breaks the same way, with its own line,
// and the parsers' memory goes at once.
//
// On the remote session's strand (the legacy receiver's).

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "network/streams/DataAccumulator.h"

namespace oxhelper {
class BCommandParser;
}

namespace oxnetwork {

class LegacyDataAccumulator : public DataAccumulator {
 public:
  static constexpr std::uint32_t kChannelHeaderSize = 12;
  static constexpr std::uint8_t kChannelHeaderType = 53;

  explicit LegacyDataAccumulator(OXSessionInformation& session);
  ~LegacyDataAccumulator() override;

  // The bytes are deciphered in place when `decrypt` is set. False once the
  // channel is broken.
  bool AddData(std::uint8_t* bytes, std::uint32_t length, bool decrypt, std::uint32_t priorityClass);
  std::int32_t Dispatch(oxhelper::BCommand& command) override;

  bool IsBroken() const { return m_broken; }
  // The bytes every parser holds now.
  std::uint64_t HeldBytes() const;
  // Breaks the channel because the session holds more than its budget.
  void BreakOverBudget();
  // The classes read so far (at most 256).
  std::size_t ParserCount() const { return m_parsers.size(); }

 private:
  void Break(std::uint32_t priorityClass);
  void Broken();
  // Charges what the parsers hold; breaks the channel past the budget.
  bool ChargeParsers();

  std::map<std::uint32_t, std::unique_ptr<oxhelper::BCommandParser>> m_parsers;
  std::vector<std::uint8_t> m_header;
  bool m_headerDone = false;
  bool m_broken = false;
};

}  // namespace oxnetwork
