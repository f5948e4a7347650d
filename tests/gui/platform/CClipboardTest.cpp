#include "gui/platform/CClipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Pasteboard.h"

namespace oxtest::clipboard_test {

std::string Shown(const oxplatform::Pasteboard& pasteboard) {
  const oxplatform::PlatformStringRef text = pasteboard.string();
  return text ? text->ToUtf8() : "(nil)";
}

TEST(CClipboardTest, ThePartnersTextsReachThePasteboardAsTheyCame) {
  oxplatform::Pasteboard pasteboard;
  oxgui::CClipboard clipboard(pasteboard);
  EXPECT_EQ(clipboard.LastText(), L"");
  struct Case {
    std::wstring text;
    std::string shown;
  };
  // An empty text empties the pasteboard's string; line ends are kept, the
  // CR too; the later text wins.
  for (const Case& c : {Case{L"", ""}, Case{L"a", "a"}, Case{L"b", "b"}, Case{L"a\r\nb", "a\r\nb"},
                        Case{L"gr\u00fc\u00df \U0001F600", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"}}) {
    const std::int64_t changes = pasteboard.changeCount();
    EXPECT_TRUE(clipboard.SetClipboardText(c.text));
    EXPECT_EQ(Shown(pasteboard), c.shown);
    EXPECT_EQ(pasteboard.changeCount(), changes + 1);
    EXPECT_EQ(clipboard.LastText(), c.text);
  }
}

// A text that is no Unicode (a lone surrogate from the partner) would become
// an empty string: the user's pasteboard would be emptied and the text
// reported put there. It is refused and nothing changes.
TEST(CClipboardTest, ATextThatIsNoUnicodeIsRefusedAndThePasteboardKeepsItsText) {
  oxplatform::Pasteboard pasteboard;
  oxgui::CClipboard clipboard(pasteboard);
  ASSERT_TRUE(clipboard.SetClipboardText(L"kept"));
  const std::int64_t changes = pasteboard.changeCount();
  EXPECT_FALSE(clipboard.SetClipboardText(std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b"));
  EXPECT_EQ(Shown(pasteboard), "kept");
  EXPECT_EQ(pasteboard.changeCount(), changes);
  EXPECT_EQ(clipboard.LastText(), L"kept");
}

}  // namespace oxtest::clipboard_test
