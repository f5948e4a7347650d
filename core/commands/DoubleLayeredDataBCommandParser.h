#pragma once
// The parser of a double-layered data stream. Each packet carries two layers:
// first the attached layer (commands attached to the stream's commands, always
// a plain stream), then the data layer (the stream's own commands, in the
// stream's compression). A completed attached command is attached to the data
// command completed in the same parse.
//
// With bit 0x80 of the flag word set and no data command pending, an attached
// command alone stands for an outer command that was not sent: its parameter
// 253 names it (3 type 85, 2 type 87, 1 type 86, each class 4).

#include "core/commands/BCommandParser.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace oxhelper {

class DoubleLayeredDataBCommandParser : public IBCommandParser {
 public:
  static constexpr std::uint16_t kFlagRebuildOuterCommand = 0x80;
  static constexpr const char* kAttachedLengthText =
      "DoubleLayeredDataBCommandParser::AddData(): attached length exceeds the data";

  // `streamType`: the data layer's stream type (1 to 8).
  explicit DoubleLayeredDataBCommandParser(std::uint32_t streamType);
  ~DoubleLayeredDataBCommandParser() override;
  DoubleLayeredDataBCommandParser(const DoubleLayeredDataBCommandParser&) = delete;
  DoubleLayeredDataBCommandParser& operator=(const DoubleLayeredDataBCommandParser&) = delete;

  // The first `attachedLength` bytes go to the attached layer, the rest to the
  // data layer. An attached length above `length` throws CException
  // (kAttachedLengthText) and adds nothing.
  void AddData(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t attachedLength) override;
  std::shared_ptr<BCommand> Parse() override;
  void Reset() override;
  void AddFlags(std::uint16_t bits) override;
  void Clear() override;
  bool IsIdle() const override;
  // What both layers hold.
  std::uint64_t GetHeldBytes() override;

  std::uint16_t GetFlagWord() const { return m_flagWord.load(); }

  // The value of parameter 253 that the sending side puts into the attached
  // command of `outer`: 3 for class 4 type 85, 2 for class 4 type 87, 1 for
  // class 4 type 86, else 0.
  static std::uint8_t OuterCommandKind(const BCommand& outer);

 private:
  // Declared in this order so that the attached parser is destroyed first.
  std::unique_ptr<BCommandParser> m_dataParser;
  std::unique_ptr<BCommandParser> m_attachedParser;
  std::atomic<std::uint16_t> m_flagWord{0};
};

}  // namespace oxhelper
