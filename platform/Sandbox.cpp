/*
 * Decides whether a path stays inside a root directory once links are followed, and hands back the
 * resolved path. Text rules are checked first, then the root and the path are resolved separately
 * and compared as text. Resolve follows a link in the last component, while ResolveEntry resolves
 * only the parent so that the entry itself can be replaced or removed. Nothing is cached, so each
 * answer reflects the file system at the time of the call.
 */
#include "platform/Sandbox.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "platform/AppHome.h"

namespace oxplatform {

namespace {

namespace fs = std::filesystem;

// The text rules: no NUL byte, no "..", no overlong component or path.
bool SandboxAcceptsText(const std::string& path) {
  if (path.empty() || path.size() > Sandbox::kMaxPath || path.find('\0') != std::string::npos) return false;
  // Walks the components between slashes; empty ones, from a leading or doubled slash, pass. For
  // "a/b" the components start at 0 and 2, and start = 4 ends the loop.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::size_t length = end - start;
    if (length > Sandbox::kMaxComponent) return false;
    // Only a whole ".." component is refused; names such as "..a" or "a..b" pass.
    if (length == 2 && path.compare(start, 2, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::optional<fs::path> SandboxRealPath(const fs::path& path) {
  // With a null buffer realpath allocates the result, so it must be released with free. On failure
  // errno is left for ResolveExistingPart to read.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// The absolute path with the links of its existing part resolved and its
// missing tail appended. None when a part exists that cannot be resolved (a
// dangling link, a loop, no permission).
std::optional<fs::path> ResolveExistingPart(const std::string& path) {
  std::error_code error;
  fs::path head = path.front() == '/' ? fs::path(path) : fs::current_path(error) / path;
  if (error) return std::nullopt;
  head = head.lexically_normal();
  // Climbs towards "/" until a prefix resolves, collecting the names passed, last one first. If
  // only "/r/a" exists, "/r/a/b/c" collects c, b and is rebuilt in reverse order.
  std::vector<fs::path> tail;
  while (true) {
    if (std::optional<fs::path> resolved = SandboxRealPath(head)) {
      for (auto part = tail.rbegin(); part != tail.rend(); ++part) *resolved /= *part;
      return resolved;
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // lstat does not follow links: if it succeeds where realpath found nothing, the entry is a
    // dangling link.
    struct stat status {};
    if (::lstat(head.c_str(), &status) == 0) return std::nullopt;
    // At "/" there is no parent left to try, so the loop has to end here.
    if (!head.has_relative_path()) return std::nullopt;
    tail.push_back(head.filename());
    head = head.parent_path();
  }
}

// A bare prefix is not enough: root "/data/app" holds "/data/app/x" but not "/data/apple". Root
// "/" already ends in the separator. Both paths must be resolved beforehand.
bool LiesWithin(const fs::path& path, const fs::path& root) {
  const std::string& p = path.native();
  const std::string& r = root.native();
  if (p.compare(0, r.size(), r) != 0) return false;
  return p.size() == r.size() || r.back() == '/' || p[r.size()] == '/';
}

// A path and a root compared without a final separator.
fs::path WithoutFinalSlash(fs::path path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

fs::path Sandbox::Root() {
  const fs::path root = AppHome::Root();
  std::error_code error;
  fs::path canonical = fs::canonical(root, error);
  return error ? root : canonical;
}

std::optional<fs::path> Sandbox::Resolve(const std::string& path, const fs::path& root) {
  if (!SandboxAcceptsText(path)) return std::nullopt;
  const std::optional<fs::path> canonicalRoot = SandboxRealPath(root);
  if (!canonicalRoot) return std::nullopt;
  std::optional<fs::path> resolved = ResolveExistingPart(path);
  // The slash is removed only for the comparison; the returned path may still end in one.
  if (!resolved || !LiesWithin(WithoutFinalSlash(*resolved), *canonicalRoot)) return std::nullopt;
  return resolved;
}

bool Sandbox::Contains(const std::string& path, const fs::path& root) { return Resolve(path, root).has_value(); }

bool Sandbox::ContainsStrictly(const std::string& path, const fs::path& root) {
  const std::optional<fs::path> resolved = Resolve(path, root);
  const std::optional<fs::path> canonicalRoot = SandboxRealPath(root);
  return resolved && canonicalRoot && WithoutFinalSlash(*resolved) != *canonicalRoot;
}

std::optional<fs::path> Sandbox::ResolveEntry(const std::string& path, const fs::path& root) {
  if (!SandboxAcceptsText(path)) return std::nullopt;
  const fs::path entry = WithoutFinalSlash(fs::path(path).lexically_normal());
  const fs::path name = entry.filename();
  if (name.empty() || name == "." || name == "/") return std::nullopt;
  // A bare name has no parent, so it is judged in the current directory.
  const std::string parent = entry.has_parent_path() ? entry.parent_path().string() : std::string(".");
  const std::optional<fs::path> canonicalRoot = SandboxRealPath(root);
  const std::optional<fs::path> resolvedParent = ResolveExistingPart(parent);
  if (!canonicalRoot || !resolvedParent) return std::nullopt;
  // The name is appended without being resolved, so a link there stays the entry itself.
  const fs::path resolved = WithoutFinalSlash(*resolvedParent) / name;
  if (!LiesWithin(resolved, *canonicalRoot) || resolved == *canonicalRoot) return std::nullopt;
  return resolved;
}

bool Sandbox::ContainsLinkTarget(const std::string& link, const std::string& target, const fs::path& root) {
  if (!SandboxAcceptsText(target)) return false;
  if (target.front() == '/') return Contains(target, root);
  const std::optional<fs::path> entry = ResolveEntry(link, root);
  // A relative target starts from the link's resolved directory, which is where the system would
  // start following it.
  return entry && Contains((entry->parent_path() / target).string(), root);
}

}  // namespace oxplatform
