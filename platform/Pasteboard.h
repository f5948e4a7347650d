#pragma once
// The general pasteboard: one item at a time, a text or (put there by tests)
// an image, and a change count that starts at 0 and that every set raises,
// also a set of the same text. Callable from any thread: one mutex guards
// the pasteboard, and nothing is called under it.
//
// The program lets a person see and set the device's pasteboard through a
// file (MirrorToFile): every set writes the text there (UTF-8; an image or
// nothing: an empty file), and a change of the file from outside, seen by
// its modification time at the next read, counts as a set of its text.
#include "platform/Image.h"
#include "platform/PlatformString.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace oxplatform {

class Pasteboard {
 public:
  // The process's pasteboard.
  static Pasteboard& generalPasteboard();

  Pasteboard() = default;
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;

  // The text on the pasteboard; nil when it holds none (an image, or nothing).
  PlatformStringRef string() const;
  // Puts the text on the pasteboard in place of what it held; nil empties it.
  void setString(PlatformStringRef text);
  // The image on the pasteboard; null when it holds none.
  ImageRef image() const;
  // Puts a non-text item on the pasteboard: a new change count, no text.
  void setImage(ImageRef image);
  std::int64_t changeCount() const;
  // The text (nil when none) and the change count it has, read together.
  struct StringAndChangeCount {
    PlatformStringRef string;
    std::int64_t changeCount = 0;
  };
  StringAndChangeCount stringAndChangeCount() const;

  // From now on the text is mirrored to the file (written at once with the
  // text held now); an empty path ends the mirroring.
  void MirrorToFile(const std::filesystem::path& file);

  // The largest file taken as a text; a larger one is left alone.
  static constexpr std::uintmax_t kMaxMirroredBytes = 1 << 20;

 private:
  void Replace(PlatformStringRef text, ImageRef image);
  // Under the lock: takes an outside change of the file as a set.
  void TakeFileChangeLocked() const;
  // Under the lock: writes the text held now to the file and notes its time.
  void WriteFileLocked() const;

  mutable std::mutex mutex_;
  // Mutable: a read takes an outside change of the mirror file first.
  mutable PlatformStringRef string_;
  mutable ImageRef image_;
  mutable std::int64_t changeCount_ = 0;
  // The mirror file and the modification time it had after the last write or read.
  std::filesystem::path file_;
  mutable std::optional<std::filesystem::file_time_type> fileTime_;
};

}  // namespace oxplatform
