/*
 * Reads the total and free bytes of the file system holding a path, then replaces them. The
 * override outlasts the test, so it is cleared at both ends.
 */
#include "platform/FileSystemSize.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/AppHome.h"

namespace oxtest::file_system_size_test {

namespace {

using oxplatform::FileSystemSize;

TEST(FileSystemSize, TheDocumentsFileSystemAndTheTestsOwnFigures) {
  oxplatform::ClearFileSystemSizeOverrideForTesting();
  const auto size = oxplatform::GetFileSystemSize(oxplatform::AppHome::Documents());
  ASSERT_TRUE(size.has_value());
  EXPECT_GT(size->totalBytes, 0u);
  EXPECT_LE(size->freeBytes, size->totalBytes);
  EXPECT_FALSE(oxplatform::GetFileSystemSize(oxplatform::AppHome::Root() / "missing").has_value());
  // An override answers even for a path that need not exist.
  oxplatform::OverrideFileSystemSizeForTesting(FileSystemSize{4096, 1024});
  EXPECT_EQ(oxplatform::GetFileSystemSize("/anywhere")->freeBytes, 1024u);
  // Setting nullopt makes the reading fail; only clearing brings the real figures back.
  oxplatform::OverrideFileSystemSizeForTesting(std::nullopt);
  EXPECT_FALSE(oxplatform::GetFileSystemSize(oxplatform::AppHome::Documents()).has_value());
  oxplatform::ClearFileSystemSizeOverrideForTesting();
}

}  // namespace

}  // namespace oxtest::file_system_size_test
