/*
 * Checks the text clipboard that converts line ends between the pasteboard and its callers.
 * Reading turns line feeds into CR LF, writing turns them back, and both remember the last text
 * that was not empty. Most tests use a pasteboard of their own, while the last one watches the
 * general pasteboard to show that nothing reaches it without a platform part.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/CFRefHolder.h"
#include "datatransceiver/clipboard/LegacyClipboard.h"
#include "datatransceiver/clipboard/LegacyClipboardImpliOS.h"
#include "platform/Image.h"
#include "platform/Pasteboard.h"
#include "platform/PlatformString.h"

namespace oxtest::datatransceiver::clipboard {
namespace {

using oxdatatransceiver::LegacyClipboard;
using oxdatatransceiver::LegacyClipboardImpliOS;

// Reads the pasteboard directly, bypassing the clipboard under test, so the line ends appear as
// they were stored.
std::wstring PasteboardText(const oxplatform::Pasteboard& pasteboard) {
  return oxhelper::WStringFrom(pasteboard.string());
}

// A pasteboard of the test's own, so that tests never see each other's texts.
class LegacyClipboardTest : public ::testing::Test {
 protected:
  // Declared before `clipboard`, whose initializer uses it.
  oxplatform::Pasteboard pasteboard;
  LegacyClipboard clipboard{std::make_shared<LegacyClipboardImpliOS>(pasteboard)};
};

TEST_F(LegacyClipboardTest, ReadingGivesWindowsLineEndsAndRemembersTheText) {
  struct Case {
    std::wstring onPasteboard;
    std::wstring read;
  };
  // Only a line feed without a CR before it gains one. In the third case the first line end stays
  // as it is and the other two are expanded, so existing pairs never double. A CR on its own is
  // left alone.
  const std::vector<Case> cases = {
      {L"a\nb", L"a\r\nb"},
      {L"a\r\n\r\nb", L"a\r\n\r\nb"},
      {L"a\r\nb\nc\n", L"a\r\nb\r\nc\r\n"},
      {L"lone \r stays", L"lone \r stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(oxhelper::StringWithWString(c.onPasteboard)->ToUtf8());
    pasteboard.setString(oxhelper::StringWithWString(c.onPasteboard));
    EXPECT_EQ(clipboard.GetText(), c.read);
    // GetText has to run first, as reading is what updates the last text here.
    EXPECT_EQ(clipboard.GetLastText(), c.read);
  }
}

TEST_F(LegacyClipboardTest, WritingPutsUnixLineEndsOnThePasteboardAndRemembersThem) {
  const auto count = pasteboard.changeCount();
  clipboard.SetText(L"a\r\nb");
  EXPECT_EQ(PasteboardText(pasteboard), L"a\nb");
  // One write counts as exactly one change.
  EXPECT_EQ(pasteboard.changeCount(), count + 1);
  EXPECT_EQ(clipboard.GetLastText(), L"a\nb");
  // So the same text received again differs from the last text.
  EXPECT_NE(clipboard.GetLastText(), L"a\r\nb");
}

TEST_F(LegacyClipboardTest, APasteboardWithoutTextReadsEmptyAndKeepsTheLastText) {
  clipboard.SetText(L"kept");
  pasteboard.setImage(oxplatform::Image::imageWithSize({10, 10}, "picture"));
  // An empty read must not overwrite the remembered text.
  EXPECT_EQ(clipboard.GetText(), L"");
  EXPECT_EQ(clipboard.GetLastText(), L"kept");
  pasteboard.setString(nullptr);
  EXPECT_EQ(clipboard.GetText(), L"");
  // An empty text written is not remembered either.
  clipboard.SetText(L"");
  EXPECT_EQ(clipboard.GetLastText(), L"kept");
}

TEST(LegacyClipboard, WithoutAPlatformPartItReadsNothingAndWritesNothing) {
  oxplatform::Pasteboard& general = oxplatform::Pasteboard::generalPasteboard();
  const auto count = general.changeCount();
  LegacyClipboard bare(nullptr);
  bare.SetText(L"text");
  EXPECT_EQ(bare.GetText(), L"");
  EXPECT_EQ(bare.GetLastText(), L"");
  EXPECT_EQ(general.changeCount(), count);
}

}  // namespace
}  // namespace oxtest::datatransceiver::clipboard
