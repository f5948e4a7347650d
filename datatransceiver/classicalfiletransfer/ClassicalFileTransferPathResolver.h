#pragma once
// The one judge of the paths a partner names to the serving side: every
// path a request lists, creates, renames, removes or writes is joined to the
// server root (the application's documents folder) and judged here before
// the file system sees it. A path is refused when it holds a NUL byte, an
// element "..", an element over 255 bytes or is over 4,096 bytes, or when,
// with the links of its existing part resolved, it lies outside the root. A
// link whose target lies inside the root is followed.
//
// The root is read anew for every request (the documents folder's text,
// "/" appended); an empty one, or one that does not exist, refuses every
// path.
//
// Threads: any; the object does not change after construction.

#include <filesystem>
#include <optional>
#include <string>

namespace oxdatatransceiver {

class ClassicalFileTransferPathResolver {
 public:
  // Written (300) for every refused path.
  static const wchar_t kRefusedLine[];

  // The server's root now: the documents folder as UTF-8 text with "/".
  static ClassicalFileTransferPathResolver ForServerRoot();
  explicit ClassicalFileTransferPathResolver(std::string rootText);

  // The root's text as the replies carry it (empty when there is none).
  const std::string& GetRootText() const { return rootText_; }
  bool HasRoot() const { return !root_.empty(); }
  // The root's canonical path (empty when there is none).
  const std::filesystem::path& GetRoot() const { return root_; }

  // The root's text joined with a partner's path (a "/" between unless one
  // side has one: a leading "/" stays below the root). Not judged.
  std::string Join(const std::string& path) const;
  // The path lies in the root (or is it).
  bool Allows(const std::string& fullPath) const;
  // The path lies in the root and is not the root itself: an entry to
  // create, rename or remove.
  bool AllowsEntry(const std::string& fullPath) const;
  // The path with its links resolved, when it lies in the root.
  std::optional<std::string> Resolve(const std::string& fullPath) const;
  // The entry itself (not followed), its directory resolved, when it lies in
  // the root and is not the root.
  std::optional<std::string> ResolveEntry(const std::string& fullPath) const;
  // A link at `linkPath` to `target` (relative to the link's directory when
  // it is relative) stays in the root.
  bool AllowsLink(const std::string& linkPath, const std::string& target) const;
  // A device path as the partner names it, for what the partner is told: the
  // part below the root ("sub/f"), or, for a path not below it, its last
  // element alone. The device's own folders above the root never leave it.
  std::string PartnersPath(const std::string& fullPath) const;

  // Writes the refusal line.
  static void LogRefused();

 private:
  std::string rootText_;
  // Canonical; empty when there is no usable root.
  std::filesystem::path root_;
};

}  // namespace oxdatatransceiver
