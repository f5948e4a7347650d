/*
 * Checks small helpers for appending to files, building file open modes, finding the home folder
 * and choosing the language. Several of them read process-wide state such as the user id and the
 * language list, so a test that changes this state sets it back at its end.
 */
#include "core/runtime/HelperFuncs.h"

#include "platform/AppHome.h"
#include "platform/Locale.h"
#include "platform/UserInfo.h"
#include "support/LogCapture.h"
#include "tests/support/FileBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace oxtest::helper_funcs_test {

namespace {

TEST(HelperFuncs, WriteToFileCreatesTheDirectoryAndAppendsUtf8) {
  const std::filesystem::path directory = oxplatform::AppHome::Tmp() / "a" / "b";
  EXPECT_TRUE(oxhelper::HelperFuncs::WriteToFile(directory.wstring(), L"log.txt", L"one\n"));
  // The second call finds the folder and file already there and must add to them; the expected
  // bytes hold the umlaut as the UTF-8 pair C3 B6.
  EXPECT_TRUE(oxhelper::HelperFuncs::WriteToFile(directory.wstring(), L"log.txt", L"zw\u00f6lf"));
  EXPECT_EQ(FileBytes(directory / "log.txt"), "one\nzw\xc3\xb6lf");
}

TEST(HelperFuncs, AFileThatCannotBeOpenedIsReported) {
  const std::filesystem::path directory = oxplatform::AppHome::Tmp();
  std::filesystem::create_directories(directory / "log.txt");  // a directory where the file should be
  LogCapture log;
  EXPECT_FALSE(oxhelper::HelperFuncs::WriteToFile(directory.wstring(), L"log.txt", L"text"));
  EXPECT_TRUE(log.Contains(L"HelperFuncs::WriteToFile() : Could not open file", 300));
}

TEST(HelperFuncs, FileOpenModesByIndexWithTheBinaryBit) {
  // Indexes 0 to 5 choose the mode, and any other index gives an empty one. Only the lowest bit of
  // the flag adds "b": 3 has it and 2 does not. Index 7 with flag 1 is therefore a bare "b".
  const std::tuple<int, unsigned, const char*> cases[] = {
      {0, 0, "r"},  {1, 0, "r+"}, {2, 0, "w"},   {3, 0, "w+"},  {4, 0, "a"}, {5, 0, "a+"},
      {5, 1, "a+b"}, {0, 3, "rb"}, {2, 2, "w"},  {7, 1, "b"},   {6, 0, ""},  {-1, 1, "b"},
  };
  for (const auto& [index, flag, mode] : cases) {
    EXPECT_EQ(oxhelper::MakeFileOpenMode(index, flag), mode) << index << "/" << flag;
  }
}

TEST(HelperFuncs, TheHomeIsTheApplicationsExceptForTheRootUser) {
  EXPECT_EQ(oxhelper::GetHomeDirectory(), oxplatform::AppHome::Root().wstring() + L"/");
  // User id 0 is root on Unix systems.
  oxplatform::SetUserIdForTesting(0);
  EXPECT_EQ(oxhelper::GetHomeDirectory(), L"/");
  oxplatform::SetUserIdForTesting(oxplatform::kDefaultUserId);
}

TEST(HelperFuncs, ThePreferredLanguageIsTheFirstInLowerCase) {
  // Only the first entry counts, so "de-AT" wins over "en" and keeps its region. An empty first
  // entry gives "en".
  const std::pair<std::vector<std::string>, const wchar_t*> cases[] = {
      {{"de-AT", "en"}, L"de-at"}, {{"zh-Hant", "de"}, L"zh-hant"}, {{"en"}, L"en"}, {{""}, L"en"}};
  for (const auto& [languages, expected] : cases) {
    oxplatform::SetPreferredLanguagesForTesting(languages);
    EXPECT_EQ(oxhelper::HelperFuncs::GetPreferredLanguage(), expected) << languages.front();
  }
  // Replaces the list of the last case, so that it does not reach later tests.
  oxplatform::SetPreferredLanguagesForTesting({});
}

}  // namespace

}  // namespace oxtest::helper_funcs_test
