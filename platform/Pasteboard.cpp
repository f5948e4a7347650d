/*
 * Holds one text or image with a change count, and optionally keeps the text in step with a file.
 * Setters go through Replace, which swaps the item, raises the count and writes the file; getters
 * first take in an outside change of the file, so a read can itself raise the count. The file's
 * modification time, noted after each write or read, tells the two directions apart.
 */
#include "platform/Pasteboard.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

namespace oxplatform {

Pasteboard& Pasteboard::generalPasteboard() {
  static Pasteboard* pasteboard = new Pasteboard();  // never destroyed: threads may use it at exit
  return *pasteboard;
}

PlatformStringRef Pasteboard::string() const {
  std::lock_guard lock(mutex_);
  TakeFileChangeLocked();
  return string_;
}

void Pasteboard::setString(PlatformStringRef text) { Replace(std::move(text), nullptr); }

ImageRef Pasteboard::image() const {
  std::lock_guard lock(mutex_);
  TakeFileChangeLocked();
  return image_;
}

void Pasteboard::setImage(ImageRef image) { Replace(nullptr, std::move(image)); }

void Pasteboard::Replace(PlatformStringRef text, ImageRef image) {
  // What the pasteboard held is released after unlocking.
  PlatformStringRef oldString;
  ImageRef oldImage;
  {
    std::lock_guard lock(mutex_);
    oldString = std::exchange(string_, std::move(text));
    oldImage = std::exchange(image_, std::move(image));
    ++changeCount_;
    WriteFileLocked();
  }
}

std::int64_t Pasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  TakeFileChangeLocked();
  return changeCount_;
}

Pasteboard::StringAndChangeCount Pasteboard::stringAndChangeCount() const {
  std::lock_guard lock(mutex_);
  TakeFileChangeLocked();
  return {string_, changeCount_};
}

// Clearing the noted time forgets the previous file. The text held now then overwrites whatever
// the new file contained.
void Pasteboard::MirrorToFile(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  file_ = file;
  fileTime_.reset();
  WriteFileLocked();
}

void Pasteboard::WriteFileLocked() const {
  if (file_.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  // Written aside and renamed: a reader never sees half a text.
  const std::filesystem::path aside = file_.string() + ".new";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    if (string_) out << string_->ToUtf8();
    if (!out) return;
  }
  std::filesystem::rename(aside, file_, error);
  if (error) return;
  // Noting the time of our own write keeps the next read from taking it for an outside change.
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(file_, error);
  if (!error) fileTime_ = time;
}

void Pasteboard::TakeFileChangeLocked() const {
  if (file_.empty()) return;
  std::error_code error;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(file_, error);
  // Any difference counts, also an older time. A missing file gives an error and leaves the
  // pasteboard as it is.
  if (error || (fileTime_ && *fileTime_ == time)) return;
  // Noted before the size check, so a file that is too large is examined once per change and not
  // at every read.
  fileTime_ = time;
  const std::uintmax_t size = std::filesystem::file_size(file_, error);
  if (error || size > kMaxMirroredBytes) return;
  std::ifstream in(file_, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) return;
  string_ = text.empty() ? nullptr : PlatformString::StringWithUtf8(text);
  image_ = nullptr;
  ++changeCount_;
}

}  // namespace oxplatform
