#pragma once
// The address of an element of the file-transfer screens: the store that
// holds it (its scheme) and its path inside that store.
//
// - "local": the device's file system; the path is absolute.
// - "remote": the partner's file system as its file-transfer server names it;
//   the empty path is the partner's root (the list of its drives).
// - "assets-library": the device's photo library; the path is the library's
//   own address text of the photo.
//
// A path of two or more characters loses one trailing "/" when the address is
// made, once only ("/x/" is "/x", "a//" is "a/", "//" is "/"); "/" and the
// empty path stay as they are. Two addresses are equal when scheme and path
// are equal (exactly, case included). Immutable value; main thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"

namespace oxgui {

class FTURL {
 public:
  static constexpr char kLocalScheme[] = "local";
  static constexpr char kRemoteScheme[] = "remote";
  static constexpr char kAssetScheme[] = "assets-library";

  FTURL(const std::string& path, std::string scheme);

  static FTURL localURLWithPath(const std::string& path);
  static FTURL remoteURLWithPath(const std::string& path);
  static FTURL assetURLWithPath(const std::string& path);

  // The child of that name, same scheme: the name appended with "/" (after
  // "/" alone nothing is doubled; to the empty path the name alone). The name
  // goes in unchanged: one holding "/" adds several levels, an empty one
  // gives the same address again.
  FTURL URLByAppendingPathComponent(const std::string& name) const;

  // The path's last component: trailing "/" are left aside ("/a/b/" gives
  // "b"), a path of "/" only gives "/", the empty path "".
  std::string lastPathComponent() const;
  // The extension of the path read as a URL text: what follows the last "."
  // of the last component of the URL's path (percent escapes decoded), ""
  // without one. None when the path is no URL text: every character must be
  // one that a URL may carry unescaped, or a "%" with two hex digits ("my
  // file.txt" is none).
  std::optional<std::string> pathExtension() const;
  // The file URL of the path (meaningful for "local" addresses).
  oxplatform::URL fileURL() const;

  bool hasLocalScheme() const { return m_scheme == kLocalScheme; }
  bool hasRemoteScheme() const { return m_scheme == kRemoteScheme; }
  bool hasAssetScheme() const { return m_scheme == kAssetScheme; }
  // On the device: the "local" or the "assets-library" store.
  bool isOnDevice() const { return hasLocalScheme() || hasAssetScheme(); }

  const std::string& scheme() const { return m_scheme; }
  const std::string& path() const { return m_path; }

  bool isEqual(const FTURL& other) const { return m_scheme == other.m_scheme && m_path == other.m_path; }
  friend bool operator==(const FTURL& a, const FTURL& b) { return a.isEqual(b); }
  // The scheme's hash exclusive-or the path's.
  std::size_t hash() const;

 private:
  std::string m_scheme;
  std::string m_path;
};

}  // namespace oxgui

template <>
struct std::hash<oxgui::FTURL> {
  std::size_t operator()(const oxgui::FTURL& url) const noexcept { return url.hash(); }
};
