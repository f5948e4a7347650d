/*
 * Turns the text of a root folder into a canonical path once, at construction, and then judges
 * other paths against it. The object keeps both forms: Join builds paths from rootText_, while the
 * Sandbox checks compare with root_. An empty root_ means that there is no usable root, and each
 * check rules that out before it asks Sandbox. PartnersPath goes the other way and cuts a device
 * path down to what the partner is shown.
 */
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferPathResolver.h"

#include <system_error>
#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/DeviceDescription.h"
#include "datatransceiver/files/FileHelpers.h"
#include "platform/Sandbox.h"

namespace oxdatatransceiver {

const wchar_t ClassicalFileTransferPathResolver::kRefusedLine[] =
    L"ClassicalFileTransferServer: path outside the shared folder refused";

ClassicalFileTransferPathResolver ClassicalFileTransferPathResolver::ForServerRoot() {
  return ClassicalFileTransferPathResolver(oxhelper::WString2Utf8(::GetDocumentsDirectory(), false));
}

ClassicalFileTransferPathResolver::ClassicalFileTransferPathResolver(std::string rootText)
    : rootText_(std::move(rootText)) {
  if (rootText_.empty()) return;
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(rootText_, error);
  // Only an existing directory becomes root_. For a plain file or a failed lookup it stays empty
  // while rootText_ keeps its text, so HasRoot tells whether paths can pass, not GetRootText.
  if (!error && std::filesystem::is_directory(root, error) && !error) root_ = std::move(root);
}

std::string ClassicalFileTransferPathResolver::Join(const std::string& path) const {
  return AppendPath(rootText_, path);
}

bool ClassicalFileTransferPathResolver::Allows(const std::string& fullPath) const {
  return !root_.empty() && oxplatform::Sandbox::Contains(fullPath, root_);
}

bool ClassicalFileTransferPathResolver::AllowsEntry(const std::string& fullPath) const {
  return !root_.empty() && oxplatform::Sandbox::ContainsStrictly(fullPath, root_);
}

std::optional<std::string> ClassicalFileTransferPathResolver::Resolve(const std::string& fullPath) const {
  if (root_.empty()) return std::nullopt;
  const std::optional<std::filesystem::path> resolved = oxplatform::Sandbox::Resolve(fullPath, root_);
  if (!resolved) return std::nullopt;
  return resolved->string();
}

std::optional<std::string> ClassicalFileTransferPathResolver::ResolveEntry(const std::string& fullPath) const {
  if (root_.empty()) return std::nullopt;
  const std::optional<std::filesystem::path> resolved = oxplatform::Sandbox::ResolveEntry(fullPath, root_);
  if (!resolved) return std::nullopt;
  return resolved->string();
}

bool ClassicalFileTransferPathResolver::AllowsLink(const std::string& linkPath, const std::string& target) const {
  // AllowsEntry runs first and also covers the missing root, so ContainsLinkTarget is not asked
  // with an empty one.
  return AllowsEntry(linkPath) && oxplatform::Sandbox::ContainsLinkTarget(linkPath, target, root_);
}

std::string ClassicalFileTransferPathResolver::PartnersPath(const std::string& fullPath) const {
  // Both forms are tried because a path may carry the root as its text or with the links resolved.
  for (const std::string& root : {rootText_, root_.string()}) {
    if (root.empty()) continue;
    // The closing "/" keeps siblings out: with the root "/docs", the path "/docs2/f" does not
    // match "/docs/".
    const std::string prefix = root.back() == '/' ? root : root + "/";
    if (fullPath.size() <= prefix.size() || fullPath.compare(0, prefix.size(), prefix) != 0) continue;
    // Repeated slashes are skipped: with the prefix "/docs/", "/docs//sub/f" gives "sub/f".
    const std::size_t start = fullPath.find_first_not_of('/', prefix.size());
    if (start != std::string::npos) return fullPath.substr(start);
  }
  return GetFileNamePart(fullPath);
}

void ClassicalFileTransferPathResolver::LogRefused() { oxhelper::LogText(kRefusedLine, 300); }

}  // namespace oxdatatransceiver
