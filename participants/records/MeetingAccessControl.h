#pragma once
// What one participant may not do in a meeting: eight restrictions, each 0
// (allowed) or non-zero (restricted, normally 1), summarised by an access
// level. Levels 0 and 1 are presets, 2 is custom (the entries as given), 3
// the initial level of a record that is about to be read.
//
//   entry  restricted action                      level 0  level 1  other
//   0      hosting meetings                          0        0       1
//   1      joining meetings                          0        0       1
//   2      controlling other participants' computers 0        1       1
//   3      letting others control this computer      0        1       1
//   4      recording meetings                        0        1       1
//   5      sharing files                             0        1       1
//   6      receiving shared files                    0        1       1
//   7      being made an organizer                   0        0       1
//
// Wire form: one byte-array parameter (its id chosen by the caller) holding a
// serialised command of type 16, class 4, addressed in memory to (-1, -1),
// whose parameters 100 to 107 carry the entries 0 to 7 as one byte each. The
// level is not written; the reader derives it from the entries.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace oxhelper {
class BCommand;
}

namespace oxclientbase {

class MeetingAccessControl {
 public:
  static constexpr std::size_t kEntryCount = 8;
  static constexpr std::uint8_t kCustomLevel = 2;
  static constexpr std::uint8_t kUnreadLevel = 3;
  using Entries = std::array<std::uint8_t, kEntryCount>;

  // The level and its preset entries.
  explicit MeetingAccessControl(std::uint8_t level);
  // ReadFromBCommand.
  MeetingAccessControl(std::uint8_t parameterId, const oxhelper::BCommand& command);
  // A null command reads like a command without the parameter.
  MeetingAccessControl(std::uint8_t parameterId, const std::shared_ptr<const oxhelper::BCommand>& command);

  bool operator==(const MeetingAccessControl&) const = default;

  // Starts from level 3 with every entry restricted, takes each one-byte
  // parameter 100 to 107 of the serialised command (a parameter of another
  // width leaves its entry restricted), then sets the level to 2 and
  // normalises it. Bytes that do not form a command are logged at level 300
  // and leave every entry restricted.
  void ReadFromBCommand(std::uint8_t parameterId, const oxhelper::BCommand& command);
  // Adds the wire form as a byte-array parameter.
  void WriteToBCommand(std::uint8_t parameterId, oxhelper::BCommand& command) const;

  std::uint8_t GetLevel() const { return m_level; }
  // Replaces the level only; the entries stay.
  void SetLevel(std::uint8_t level) { m_level = level; }
  const Entries& GetEntries() const { return m_entries; }

  // The entry; an index past the last entry answers 1 (restricted).
  std::uint8_t Get(std::uint8_t index) const;
  // Stores the entry, the level unchanged; an index past the last entry is ignored.
  void Set(std::uint8_t index, std::uint8_t value);

  // At level 2, the entries of level 0 make the level 0 and those of level 1
  // make it 1; any other level is left alone.
  void NormaliseLevel();

  // The preset entries of a level.
  static Entries PresetEntries(std::uint8_t level);

  // "MeetingAccessControl = (level) [ e0,e1,e2,e3,e4,e5,e6,e7]".
  std::wstring ToString() const;

 private:
  std::uint8_t m_level;
  Entries m_entries;
};

}  // namespace oxclientbase
