/*
 * Splits each packet between two BCommandParser objects and joins the commands they complete.
 * AddData feeds the layers; Parse then asks each for one command and hangs the attached one onto
 * the data command. When the data layer yields nothing, a bit in the flag word lets Parse build
 * the outer command from the attached one instead. Flags, Reset and Clear go to both parsers, so
 * that the layers stay in step.
 */
#include "core/commands/DoubleLayeredDataBCommandParser.h"

#include "core/runtime/CException.h"

namespace oxhelper {

namespace {
constexpr std::uint8_t kStreamCommandClass = 4;

struct OuterKind {
  std::uint8_t kind;
  std::uint8_t commandType;
};
constexpr OuterKind kOuterKinds[] = {{3, 85}, {2, 87}, {1, 86}};
}  // namespace

DoubleLayeredDataBCommandParser::DoubleLayeredDataBCommandParser(std::uint32_t streamType)
    : m_dataParser(std::make_unique<BCommandParser>(streamType)),
      m_attachedParser(std::make_unique<BCommandParser>(StreamCompression_Plain)) {}

DoubleLayeredDataBCommandParser::~DoubleLayeredDataBCommandParser() {
  m_attachedParser.reset();
  m_dataParser.reset();
}

void DoubleLayeredDataBCommandParser::AddData(const std::uint8_t* bytes, std::uint32_t length,
                                              std::uint32_t attachedLength) {
  // Tested before the null check and before either parser is fed, so a bad length throws even for
  // null bytes.
  if (attachedLength > length) throw CException(kAttachedLengthText);
  if (bytes == nullptr) return;
  // With length 100 and attachedLength 30, bytes 0 to 29 go to the attached parser and the 70
  // bytes from offset 30 to the data parser. A layer with no bytes is not called.
  if (attachedLength != 0) m_attachedParser->AddData(bytes, attachedLength, 0);
  if (length > attachedLength) m_dataParser->AddData(bytes + attachedLength, length - attachedLength, 0);
}

std::shared_ptr<BCommand> DoubleLayeredDataBCommandParser::Parse() {
  // Bit 0x80 applies to this parse only, also when a layer refuses its data.
  struct ClearRebuildFlag {
    std::atomic<std::uint16_t>& flags;
    // The complement is computed as int; the cast brings it back to 16 bits, 0xFF7F, which clears
    // bit 0x80 and keeps the others.
    ~ClearRebuildFlag() { flags.fetch_and(static_cast<std::uint16_t>(~kFlagRebuildOuterCommand)); }
  } clearRebuildFlag{m_flagWord};
  std::shared_ptr<BCommand> outer = m_dataParser->Parse();
  // Taken even when the data layer gave nothing; without the rebuild bit such an attached command
  // is not returned.
  const std::shared_ptr<BCommand> inner = m_attachedParser->Parse();
  if (outer) {
    if (inner) outer->SetAttachedCommand(*inner);
  } else if ((m_flagWord.load() & kFlagRebuildOuterCommand) != 0 && inner) {
    const std::uint8_t kind = inner->GetParamByte(BCommandParam::OuterCommandKind).second;
    // Kind 3 gives a class 4 command of type 85 carrying the attached command; a kind outside the
    // table leaves outer null.
    for (const OuterKind& entry : kOuterKinds) {
      if (entry.kind != kind) continue;
      outer = std::make_shared<BCommand>(entry.commandType);
      outer->SetCommandClass(kStreamCommandClass);
      outer->SetAttachedCommand(*inner);
      break;
    }
  }
  return outer;
}

// Leaves m_flagWord as it is, whereas Clear zeroes it too.
void DoubleLayeredDataBCommandParser::Reset() {
  m_dataParser->Reset();
  m_attachedParser->Reset();
}

void DoubleLayeredDataBCommandParser::AddFlags(std::uint16_t bits) {
  m_flagWord.fetch_or(bits);
  m_dataParser->AddFlags(bits);
  m_attachedParser->AddFlags(bits);
}

void DoubleLayeredDataBCommandParser::Clear() {
  m_flagWord = 0;
  m_dataParser->Clear();
  m_attachedParser->Clear();
}

bool DoubleLayeredDataBCommandParser::IsIdle() const { return m_attachedParser->IsIdle() && m_dataParser->IsIdle(); }

std::uint64_t DoubleLayeredDataBCommandParser::GetHeldBytes() {
  return m_attachedParser->GetHeldBytes() + m_dataParser->GetHeldBytes();
}

// The inverse of the lookup in Parse, over the same table. The class is tested first, so type 85
// in another class gives 0.
std::uint8_t DoubleLayeredDataBCommandParser::OuterCommandKind(const BCommand& outer) {
  if (outer.GetCommandClass() != kStreamCommandClass) return 0;
  for (const OuterKind& entry : kOuterKinds) {
    if (entry.commandType == outer.GetCommandType()) return entry.kind;
  }
  return 0;
}

}  // namespace oxhelper
