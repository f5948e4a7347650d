#include "ui/filetransfer/FTElement.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "ui/filetransfer/FTFileHelper.h"
#include "ui/filetransfer/FTPathHelper.h"

namespace oxgui {

FTElement::FTElement(std::uint32_t fileType, std::optional<FTURL> url, std::string fileName, std::uint64_t size)
    : m_fileType(fileType), m_url(std::move(url)), m_fileName(std::move(fileName)), m_size(size) {}

FTElement::FTElement(const FTURL& localURL)
    : FTElement(FTFileHelper::getTypeFromPath(localURL), localURL, localURL.lastPathComponent(),
                FTFileHelper::getSizeFromPath(localURL)) {}

std::shared_ptr<FTElement> FTElement::elementWithRootPath() {
  const FTURL root = FTPathHelper::getUserDataPath();
  struct stat entry {};
  if (::lstat(root.path().c_str(), &entry) != 0) {
    std::error_code ignored;
    std::filesystem::create_directories(root.path(), ignored);
  }
  return elementWithPath(root);
}

std::shared_ptr<FTElement> FTElement::elementWithAppDocumentPath() {
  return elementWithPath(FTPathHelper::getAppDocumentDir());
}

std::shared_ptr<FTElement> FTElement::elementWithPath(const FTURL& localURL) {
  return std::make_shared<FTElement>(localURL);
}

std::shared_ptr<FTElement> FTElement::elementWithAssetsRoot() {
  return std::make_shared<FTElement>(kAssetsRoot, std::nullopt, std::string(), 0);
}

std::shared_ptr<FTElement> FTElement::elementWithAssetGroup(const std::string& groupName) {
  return std::make_shared<FTElement>(kAlbum, std::nullopt, groupName, 0);
}

std::shared_ptr<FTElement> FTElement::elementWithAssetRepresentation(const std::string& fileName,
                                                                     const std::string& urlText, std::uint64_t size) {
  return std::make_shared<FTElement>(kPhoto, FTURL::assetURLWithPath(urlText), fileName, size);
}

std::shared_ptr<FTElement> FTElement::elementWithRemotePath(const FTURL& url, std::uint32_t fileType,
                                                            std::uint64_t size) {
  return std::make_shared<FTElement>(fileType, url, url.lastPathComponent(), size);
}

std::shared_ptr<FTElement> FTElement::elementWithRemoteRootPath() {
  return std::make_shared<FTElement>(kRemoteRoot, FTURL::remoteURLWithPath(""), std::string(), 0);
}

bool FTElement::isEditable() const { return m_fileType == kFolder || m_fileType == kFile; }

bool FTElement::isContentEditable() const {
  return m_fileType == kFolder || m_fileType == kSpecialFolder || m_fileType == kDrive;
}

bool FTElement::isEqual(const FTElement& other) const { return m_url && other.m_url && *m_url == *other.m_url; }

std::size_t FTElement::hash() const { return m_url ? m_url->hash() : 0; }

}  // namespace oxgui
