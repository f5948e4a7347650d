/*
 * Exercises the receiving end of a file transfer: a sink that turns a partner's list of entries
 * into files, directories and links below the documents folder. For each entry the order is
 * select, create, queue the bytes, finish; finishing reports the outcome through request kinds
 * passed to a callback. The fixture builds sinks confined to the documents folder and runs that
 * sequence. The tests then check the file system as well as the answers: a failed entry is never
 * reported complete, an existing file survives until its replacement is complete, and nothing is
 * written outside the root.
 */
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ios>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/File.h"
#include "datatransceiver/files/FileGroups.h"
#include "tests/datatransceiver/files/ConfinedHome.h"
#include "tests/datatransceiver/files/FileTestDirectory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/FileBytes.h"

namespace oxtest::file_data_sink_test {

namespace fs = std::filesystem;
using oxdatatransceiver::File;
using oxdatatransceiver::FileAttributes;
using oxdatatransceiver::FileDataSinkFileListDarwin;
using oxdatatransceiver::FileGroup;
using oxdatatransceiver::FileGroups;
using oxdatatransceiver::MakeFile;
using oxdatatransceiver::SinkRequest;
namespace names = oxdatatransceiver::FileAttributeNames;

// The failure log starts with the full signature of the method, followed by the system's error
// message, so each check appends only the message it expects.
constexpr wchar_t kCreateFailure[] =
    L"virtual bool oxdatatransceiver::FileDataSinkFileListDarwin::CreateFileInternal(const bool): ";

// Builds one entry of a partner's list. With no type it has no attributes, which makes it a plain
// file; otherwise the one attribute decides its kind.
std::shared_ptr<File> Entry(const std::string& path, const wchar_t* type = nullptr, const std::wstring& value = {}) {
  auto file = MakeFile(path);
  if (type) {
    FileAttributes attributes;
    attributes.Set(type, value);
    file->SetAttributes(attributes);
  }
  return file;
}

// The marker's value stays empty; its presence alone makes the entry a directory.
std::shared_ptr<File> Directory(const std::string& path) { return Entry(path, names::kDirectory); }
std::shared_ptr<File> Link(const std::string& path, const std::wstring& target) {
  return Entry(path, names::kPosixSymLink, target);
}

oxhelper::ByteArrayTuple Bytes(const std::string& text) { return oxhelper::MakeByteArrayTuple(text); }

// Builds on the confined home, so documents_ is the only place a sink may write and Outside()
// reveals anything that lands elsewhere. The helpers keep the call order of a transfer the same
// across the tests.
class FileDataSinkTest : public ConfinedHome {
 protected:
  // A sink over one group of these entries below `base` (the documents
  // folder when empty), confined to the documents folder.
  std::shared_ptr<FileDataSinkFileListDarwin> SinkOver(const std::vector<std::shared_ptr<File>>& entries,
                                                       bool fileByFile = true, bool deleteIncomplete = false,
                                                       bool createOnSelect = false, const std::string* base = nullptr) {
    // `base` is a pointer so that a test can pass an empty base path on purpose; null means the
    // documents folder. The confinement root given to the sink is the documents folder in both
    // cases.
    auto group = std::make_shared<FileGroup>(base ? *base : documents_.string(), entries);
    return std::make_shared<FileDataSinkFileListDarwin>(std::make_shared<FileGroups>(group), createOnSelect,
                                                        fileByFile, deleteIncomplete, documents_);
  }

  // The kinds FinishFile requests.
  static std::vector<std::uint32_t> Finish(FileDataSinkFileListDarwin& sink, std::int32_t status) {
    std::vector<std::uint32_t> kinds;
    // The callback records kinds in the order they arrive, since some outcomes request two. Every
    // request must also carry the same fixed values: all ones, 0 and an amount of 0.
    sink.FinishFile(0, status, [&kinds](const SinkRequest& request) {
      EXPECT_EQ(request.valueA, 0xFFFFFFFFu);
      EXPECT_EQ(request.valueB, 0u);
      EXPECT_EQ(request.amount, 0u);
      kinds.push_back(request.kind);
    });
    return kinds;
  }

  // Writes one entry through the sink as a transfer does: select, create,
  // the bytes, finish.
  static void Receive(FileDataSinkFileListDarwin& sink, std::int32_t index, const std::string& bytes = {}) {
    sink.SetCurrentFileIndex(index);
    // Bytes are queued only if the create succeeded, and an entry without bytes, such as a
    // directory or link, is just created and finished. Finishing runs even after a failed create,
    // with an empty callback.
    if (sink.CreateFile() && !bytes.empty()) sink.Queue(0, static_cast<std::uint32_t>(bytes.size()), Bytes(bytes));
    sink.FinishFile(0, 5, {});
  }
};

using Kinds = std::vector<std::uint32_t>;

// Which requests follow depends on the status, on the position in the list and on the fileByFile
// setting. Nothing is created here, so the answers come from those three alone.
TEST_F(FileDataSinkTest, FinishingAFileRequestsWhatFollowsByPositionAndStatus) {
  const std::vector<std::shared_ptr<File>> three = {Entry("a"), Entry("b"), Entry("c")};
  const auto whole = SinkOver(three, false);
  whole->SetCurrentFileIndex(1);
  // In the middle of a list handled as a whole, status 5 requests kind 4 and status 2 requests
  // kind 3.
  EXPECT_EQ(Finish(*whole, 5), (Kinds{4}));
  EXPECT_EQ(Finish(*whole, 2), (Kinds{3}));
  EXPECT_TRUE(whole->HasNextFile());
  whole->SetCurrentFileIndex(2);
  EXPECT_FALSE(whole->HasNextFile());
  // At the last entry a second request closes the list: 6 after status 5, and 5 after status 1.
  EXPECT_EQ(Finish(*whole, 5), (Kinds{4, 6}));
  EXPECT_EQ(Finish(*whole, 1), (Kinds{3, 5}));

  const auto byFile = SinkOver(three, true);
  byFile->SetCurrentFileIndex(2);
  EXPECT_EQ(Finish(*byFile, 5), (Kinds{4}));
  // File by file, the last entry adds no closing request, and status 2 requests nothing at all,
  // unlike in the whole list above.
  EXPECT_EQ(Finish(*byFile, 2), (Kinds{}));
  EXPECT_EQ(Finish(*byFile, 1), (Kinds{3}));
  byFile->FinishFile(0, 5, {});  // no function: nothing to call

  EXPECT_EQ(byFile->GetDataKey(), 0xFFFFFFFFu);
  EXPECT_EQ(byFile->GetFileCount(), 3u);
  // A sink without groups must still answer: no next file, an empty path, and a size of all ones,
  // which can't be mistaken for that of an empty file.
  FileDataSinkFileListDarwin none(nullptr, false, true, false, documents_);
  EXPECT_FALSE(none.HasNextFile());
  EXPECT_EQ(none.GetCurrentFileSize(), ~std::uint64_t{0});
  EXPECT_EQ(none.GetCurrentFilePath(), "");
}

TEST_F(FileDataSinkTest, CreatesFilesDirectoriesAndLinksAndContinuesAnExistingFile) {
  // The order matters: "dir" has to be created before "dir/file", because the sink doesn't make
  // missing parents, as the last entry shows.
  const auto sink = SinkOver({Directory("dir"), Entry("dir/file"), Link("link", L"t"), Entry("abc"),
                              Directory("missing/dir")});
  // Without create-on-select nothing is made on selection.
  EXPECT_FALSE(sink->SetCurrentFileIndex(0));
  EXPECT_FALSE(fs::exists(documents_ / "dir"));
  ASSERT_TRUE(sink->CreateFile());
  EXPECT_TRUE(fs::is_directory(documents_ / "dir"));
  EXPECT_FALSE(sink->IsOpen());
  // A directory has no open file, yet queuing zero bytes succeeds, so a transfer can treat it like
  // an empty file.
  EXPECT_TRUE(sink->Queue(0, 0, {}));
  EXPECT_EQ(Finish(*sink, 5), (Kinds{4}));

  sink->SetCurrentFileIndex(1);
  ASSERT_TRUE(sink->CreateFile());
  EXPECT_TRUE(sink->IsOpen());
  EXPECT_TRUE(sink->Queue(0, 5, Bytes("hello")));
  EXPECT_EQ(sink->GetPosition(), 5u);
  EXPECT_EQ(Finish(*sink, 5), (Kinds{4}));
  EXPECT_FALSE(sink->IsOpen());
  EXPECT_EQ(FileBytes(documents_ / "dir" / "file"), "hello");

  sink->SetCurrentFileIndex(2);
  ASSERT_TRUE(sink->CreateFile());
  // The target "t" doesn't exist, so the link is read rather than followed; an existence check
  // that follows it would report false.
  EXPECT_EQ(fs::read_symlink(documents_ / "link"), "t");

  WriteTestFile(documents_ / "abc", "abc");
  sink->SetCurrentFileIndex(3);
  // Passing true continues the existing file: its "abc" is kept and the queued "de" goes behind
  // it, giving "abcde".
  ASSERT_TRUE(sink->CreateFileInternal(true));
  EXPECT_TRUE(sink->Queue(0, 2, Bytes("de")));
  sink->FinishFile(0, 5, {});
  EXPECT_EQ(FileBytes(documents_ / "abc"), "abcde");

  LogCapture log;
  sink->SetCurrentFileIndex(4);
  EXPECT_FALSE(sink->CreateFile());
  EXPECT_TRUE(log.Contains(std::wstring(kCreateFailure) + L"No such file or directory", 300));

  const auto onSelect = SinkOver({Entry("onselect")}, true, false, true);
  // With create-on-select the selection itself creates and opens the file, and its result reports
  // that.
  EXPECT_TRUE(onSelect->SetCurrentFileIndex(0));
  EXPECT_TRUE(onSelect->IsOpen());
  EXPECT_TRUE(fs::exists(documents_ / "onselect"));
}

// The permissions a partner sends are cut as the process's own files are:
// nothing it receives is writable by group or others, whatever mode came.
TEST_F(FileDataSinkTest, ReceivedPermissionsNeverMakeAnEntryWritableByOthers) {
  struct Case {
    const char* name;
    bool directory;
    std::uint32_t mode;
  };
  const Case cases[] = {
      {"file 0777", false, 0777}, {"file 0666", false, 0666}, {"file 0622", false, 0622},
      {"file 0755", false, 0755}, {"file 0600", false, 0600}, {"directory 0777", true, 0777},
      {"directory 0775", true, 0775}, {"directory 0700", true, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number is the mode in decimal, so 0777 becomes "f511" or "d511". The prefix keeps a file
    // and a directory of the same mode from sharing a name.
    const std::string name = std::string(c.directory ? "d" : "f") + std::to_string(c.mode);
    auto entry = c.directory ? Directory(name) : Entry(name);
    entry->SetPermissions(oxdatatransceiver::FilePermissions(c.mode));
    const auto sink = SinkOver({entry});
    Receive(*sink, 0, c.directory ? "" : "data");
    struct stat status {};
    ASSERT_EQ(::stat((documents_ / name).c_str(), &status), 0);
    // 022 covers the write bits of group and others. The next check wants the owner's bits
    // untouched: 0622 must still leave the owner 0600.
    EXPECT_EQ(status.st_mode & 022u, 0u) << std::oct << (status.st_mode & 07777u);
    EXPECT_EQ(status.st_mode & 0700u, c.mode & 0700u) << std::oct << (status.st_mode & 07777u);
  }
}

// The status passed to FinishFile is only the sender's view. If creating or writing failed on this
// side, status 5 must be answered like a failure.
TEST_F(FileDataSinkTest, AFileThatCouldNotBeCreatedOrWrittenIsNeverReportedComplete) {
  const auto sink = SinkOver({Entry("missing/file"), Entry("ok")}, false);
  sink->SetCurrentFileIndex(0);
  EXPECT_FALSE(sink->CreateFile());
  // After a failed create even zero bytes are refused. Without any create attempted, as for the
  // second entry below, zero bytes are accepted because nothing is lost.
  EXPECT_FALSE(sink->Queue(0, 0, {}));
  EXPECT_FALSE(sink->Queue(0, 3, Bytes("abc")));
  EXPECT_EQ(Finish(*sink, 5), (Kinds{3}));

  // Bytes with no file open at all are not kept either.
  sink->SetCurrentFileIndex(1);
  EXPECT_FALSE(sink->Queue(0, 3, Bytes("abc")));
  EXPECT_TRUE(sink->Queue(0, 0, {}));
  // More bytes than the buffer holds are refused, and the file is then not
  // complete.
  ASSERT_TRUE(sink->CreateFile());
  // The call claims 4 bytes but the buffer holds 3. Accepting it would read past the end of the
  // buffer.
  EXPECT_FALSE(sink->Queue(0, 4, Bytes("abc")));
  // Status 5 turns into the failure kind 3, and because this is the last entry of a whole list,
  // the closing kind 5 follows.
  EXPECT_EQ(Finish(*sink, 5), (Kinds{3, 5}));
}

// With deleteIncomplete set, a completed file stays and a failed one is removed when it is
// finished.
TEST_F(FileDataSinkTest, DeleteIncompleteRemovesWhatFailedAndStillAnswersWhenItCannot) {
  const auto sink = SinkOver({Entry("kept"), Entry("dropped"), Entry("gone")}, true, true);
  Receive(*sink, 0, "x");
  EXPECT_TRUE(fs::exists(documents_ / "kept"));

  sink->SetCurrentFileIndex(1);
  ASSERT_TRUE(sink->CreateFile());
  sink->Queue(0, 1, Bytes("x"));
  EXPECT_EQ(Finish(*sink, 1), (Kinds{3}));
  EXPECT_FALSE(sink->IsOpen());
  EXPECT_FALSE(fs::exists(documents_ / "dropped"));

  sink->SetCurrentFileIndex(2);
  ASSERT_TRUE(sink->CreateFile());
  // The file is taken away behind the sink's back, so there is nothing left to delete. The call
  // must still return true and only log, or a failed clean-up would hold up the abort.
  fs::remove(documents_ / "gone");
  LogCapture log;
  EXPECT_TRUE(sink->DeleteFileInternal());
  EXPECT_TRUE(log.Contains(L"virtual bool oxdatatransceiver::FileDataSinkFileListDarwin::DeleteFileInternal(): "
                           L"unable to delete file in abort operation",
                           300));
}

// The new bytes go to a separate file that takes the old one's place on success. The old content
// therefore has to be readable after the create, during the transfer and after any failure.
TEST_F(FileDataSinkTest, AnExistingFileIsReplacedOnlyByACompleteTransfer) {
  WriteTestFile(documents_ / "f", "original");
  // deleteIncomplete is on here to show that it removes only the partial data, not the user's file
  // of the same name.
  const auto sink = SinkOver({Entry("f")}, true, true);
  for (const std::int32_t status : {1, 2}) {
    sink->SetCurrentFileIndex(0);
    ASSERT_TRUE(sink->CreateFile());
    EXPECT_EQ(FileBytes(documents_ / "f"), "original");
    EXPECT_TRUE(sink->Queue(0, 3, Bytes("new")));
    sink->FinishFile(0, status, {});
    EXPECT_EQ(FileBytes(documents_ / "f"), "original") << status;
  }
  // A create that is not finished at all: the sink goes away.
  {
    // This sink has deleteIncomplete off and is destroyed without FinishFile; its destruction
    // alone must clear the partial data away.
    const auto abandoned = SinkOver({Entry("f")});
    abandoned->SetCurrentFileIndex(0);
    ASSERT_TRUE(abandoned->CreateFile());
    abandoned->Queue(0, 3, Bytes("new"));
  }
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(documents_)) left.insert(entry.path().filename().string());
  // Just the one name may be left, so neither the failed transfers nor the abandoned one leaves a
  // temporary file behind.
  EXPECT_EQ(left, std::set<std::string>{"f"});

  Receive(*sink, 0, "new");
  EXPECT_EQ(FileBytes(documents_ / "f"), "new");
  left.clear();
  for (const auto& entry : fs::directory_iterator(documents_)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"f"});
}

// The sender begins an entry anew (a restart) after the sink made its file:
// that file was never the user's, so it is emptied and written in place
// (no temporary file renamed over it at the end, which makes the file
// system write the whole file out at once); once the entry ended, a file of
// the same name is the user's and is replaced only by a complete transfer.
TEST_F(FileDataSinkTest, AFileMadeForTheEntryAndCreatedAgainIsWrittenInPlace) {
  // Lists the documents folder; a second name in it shows that a temporary file is in use. Inside
  // this test it hides the namespace alias of the same name.
  const auto names = [this] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(documents_)) found.insert(entry.path().filename().string());
    return found;
  };
  const auto sink = SinkOver({Entry("n")});
  sink->SetCurrentFileIndex(0);
  ASSERT_TRUE(sink->CreateFile());
  EXPECT_TRUE(sink->Queue(0, 5, Bytes("first")));
  // Created again without a finish in between: the five bytes of "first" are discarded, and still
  // only one name exists.
  ASSERT_TRUE(sink->CreateFile());
  EXPECT_EQ(names(), std::set<std::string>{"n"});
  EXPECT_EQ(FileBytes(documents_ / "n"), "");
  EXPECT_TRUE(sink->Queue(0, 3, Bytes("new")));
  // Already readable before the finish, which shows that the bytes go straight into the final
  // file.
  EXPECT_EQ(FileBytes(documents_ / "n"), "new");
  sink->FinishFile(0, 5, {});
  EXPECT_EQ(FileBytes(documents_ / "n"), "new");

  // Ended: the next transfer of the name keeps it until it is complete.
  sink->SetCurrentFileIndex(0);
  ASSERT_TRUE(sink->CreateFile());
  // Now the existing "n" belongs to the user, so the new bytes wait in a second file beside it.
  EXPECT_EQ(names().size(), 2u);
  EXPECT_TRUE(sink->Queue(0, 4, Bytes("next")));
  // Status 2 drops the second file although deleteIncomplete is off, and the earlier content
  // remains.
  sink->FinishFile(0, 2, {});
  EXPECT_EQ(FileBytes(documents_ / "n"), "new");
  EXPECT_EQ(names(), std::set<std::string>{"n"});

  // Made, then another file put in its place before the create again: the
  // other one is neither emptied nor written.
  const auto second = SinkOver({Entry("m")});
  second->SetCurrentFileIndex(0);
  ASSERT_TRUE(second->CreateFile());
  // The name is the same but the file is another one, so remembering just the name would empty the
  // user's file. The sink has to recognise the file it made itself.
  fs::remove(documents_ / "m");
  WriteTestFile(documents_ / "m", "user's");
  ASSERT_TRUE(second->CreateFile());
  EXPECT_TRUE(second->Queue(0, 3, Bytes("new")));
  second->FinishFile(0, 2, {});
  EXPECT_EQ(FileBytes(documents_ / "m"), "user's");
}

// Names and link targets come from the partner. Each one that leads out of the documents folder
// must be refused before anything is made, and the refusal logged.
TEST_F(FileDataSinkTest, NothingAPartnerNamesIsWrittenOutsideTheRoot) {
  fs::create_directory(documents_ / "sub");
  // A link someone made earlier that leads out.
  fs::create_symlink("/", documents_ / "pre");
  const std::string emptyBase;
  // The list mixes ways out: climbing with "..", also after a harmless first part; links pointing
  // outside; and paths through the existing link "pre", where "pre/tmp/oxdir" would really be
  // /tmp/oxdir. The name with a zero byte needs its explicit length of 3 to keep it, 300
  // characters exceed the usual limit of 255 for a name, and the empty path names the root itself.
  const std::vector<std::shared_ptr<File>> escapes = {
      Entry("../../x"),
      Entry("../Library/x"),
      Entry("a/../../x"),
      Entry(std::string("a\0b", 3)),
      Entry(std::string(300, 'n')),
      Link("l", L"/"),
      Link("l2", L"../Library"),
      Link("l3", L".."),
      Directory("pre/tmp/oxdir"),
      Entry("pre/tmp/oxfile"),
      Directory(""),
  };
  // Taken after the test's own setup, so any later difference was made by a sink.
  const std::set<std::string> before = Outside(documents_);
  LogCapture log;
  const auto sink = SinkOver(escapes);
  for (std::int32_t index = 0; index < static_cast<std::int32_t>(escapes.size()); ++index) {
    sink->SetCurrentFileIndex(index);
    EXPECT_FALSE(sink->CreateFile()) << sink->GetCurrentFilePath();
    EXPECT_TRUE(log.Contains(L"FileDataSinkFileListDarwin::CreateFileInternal: " +
                                 oxhelper::StringToWString(sink->GetCurrentFilePath()) + L" is no path inside " +
                                 oxhelper::StringToWString(documents_.string()) + L", refused",
                             300))
        << sink->GetCurrentFilePath();
    EXPECT_FALSE(sink->Queue(0, 1, Bytes("x")));
    // The sink works file by file, so even the last entry gives just kind 3, with no closing
    // request.
    EXPECT_EQ(Finish(*sink, 5), (Kinds{3}));
  }
  // With an empty base the entry's absolute path stands alone. It names an existing folder outside
  // the root, so only the confinement can stop the write.
  const auto noBase = SinkOver({Entry((home_ / "outside" / "x").string())}, true, false, false, &emptyBase);
  noBase->SetCurrentFileIndex(0);
  EXPECT_FALSE(noBase->CreateFile());
  EXPECT_EQ(Outside(documents_), before);
  // Outside() looks no further than the test's home, so the two targets reached through "pre" are
  // checked directly.
  EXPECT_FALSE(fs::exists("/tmp/oxdir"));
  EXPECT_FALSE(fs::exists("/tmp/oxfile"));

  // A link inside the root is made, and what is written below it lands
  // where it leads.
  const auto inside = SinkOver({Link("m", L"sub"), Entry("m/y")});
  // The link has to be received first: "m" leads to "sub", so "m/y" ends up as "sub/y". Links that
  // stay inside the root keep working.
  Receive(*inside, 0);
  Receive(*inside, 1, "y");
  EXPECT_EQ(FileBytes(documents_ / "sub" / "y"), "y");
  EXPECT_EQ(Outside(documents_), before);
}

}  // namespace oxtest::file_data_sink_test
