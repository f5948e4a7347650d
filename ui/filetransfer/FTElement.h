#pragma once
// One entry of a file list, local or the partner's: its kind, its address,
// the name its row shows and its size. Made by the factories below from the
// device's file system, the photo library and the partner's listings.
//
// Kinds (fileType): 0 folder, 1 special folder of the partner, 2 photo
// album, 3 drive of the partner, 4 file, 5 the photo-library entry, 6 photo,
// 7 the partner's root. Albums and the photo-library entry have no address.
// Two elements are equal when their addresses are; an element without an
// address equals none. Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/filetransfer/FTURL.h"

namespace oxgui {

class FTElement {
 public:
  static constexpr std::uint32_t kFolder = 0;
  static constexpr std::uint32_t kSpecialFolder = 1;
  static constexpr std::uint32_t kAlbum = 2;
  static constexpr std::uint32_t kDrive = 3;
  static constexpr std::uint32_t kFile = 4;
  static constexpr std::uint32_t kAssetsRoot = 5;
  static constexpr std::uint32_t kPhoto = 6;
  static constexpr std::uint32_t kRemoteRoot = 7;

  FTElement(std::uint32_t fileType, std::optional<FTURL> url, std::string fileName, std::uint64_t size);
  // A local item: its kind and size as the file system gives them (links not
  // followed), its name the address's last component.
  explicit FTElement(const FTURL& localURL);

  // The local "UserFiles" folder, made first (with the folders above it)
  // when nothing is at its path.
  static std::shared_ptr<FTElement> elementWithRootPath();
  // The application's documents folder.
  static std::shared_ptr<FTElement> elementWithAppDocumentPath();
  static std::shared_ptr<FTElement> elementWithPath(const FTURL& localURL);
  static std::shared_ptr<FTElement> elementWithAssetsRoot();
  // An album by its name.
  static std::shared_ptr<FTElement> elementWithAssetGroup(const std::string& groupName);
  // A photo by its default representation: its file name, the text of its
  // URL (the "assets-library" address's path) and its size.
  static std::shared_ptr<FTElement> elementWithAssetRepresentation(const std::string& fileName,
                                                                   const std::string& urlText, std::uint64_t size);
  // A partner's entry: its name the address's last component.
  static std::shared_ptr<FTElement> elementWithRemotePath(const FTURL& url, std::uint32_t fileType,
                                                          std::uint64_t size);
  // The partner's root: the "remote" address with the empty path.
  static std::shared_ptr<FTElement> elementWithRemoteRootPath();

  std::uint32_t fileType() const { return m_fileType; }
  const std::optional<FTURL>& url() const { return m_url; }
  const std::string& fileName() const { return m_fileName; }
  std::uint64_t size() const { return m_size; }

  // May be renamed and removed: folders and files (0, 4).
  bool isEditable() const;
  // Its contents may be changed when it is the shown folder: 0, 1, 3.
  bool isContentEditable() const;

  bool isEqual(const FTElement& other) const;
  // The address's hash; 0 without one.
  std::size_t hash() const;

 private:
  std::uint32_t m_fileType;
  std::optional<FTURL> m_url;
  std::string m_fileName;
  std::uint64_t m_size;
};

}  // namespace oxgui
