/*
 * Turns the roots of the input group into a flat stream of entries in the output group, on a
 * thread of its own. Run checks each root, adds files at once and keeps directories for Walk,
 * which then descends through them depth first. Each failure is raised as an access error and
 * leaves its number in one shared error value, which the finish signal carries. Stop requests are
 * polled between steps, so a stop takes effect at the next check and not in the middle of a system
 * call.
 */
#include "datatransceiver/files/RecursiveFindFile.h"

#include <cerrno>
#include <functional>
#include <system_error>

#include <boost/format.hpp>
#include <sys/stat.h>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "datatransceiver/files/FileController.h"
#include "datatransceiver/files/FileHelpers.h"
#include "platform/Sandbox.h"

namespace oxdatatransceiver {

namespace {

namespace fs = std::filesystem;

std::wstring PathText(const fs::path& path) { return oxhelper::StringToWString(path.string()); }

}  // namespace

RecursiveFindFile::RecursiveFindFile(std::shared_ptr<FileGroup> input, std::shared_ptr<FileGroup> output,
                                     std::wstring name, bool directoriesAfterContents, fs::path root)
    : name_(name.empty() ? L"RecursiveFindFile" : std::move(name)),
      input_(std::move(input)),
      output_(std::move(output)),
      directoriesAfterContents_(directoriesAfterContents),
      root_(std::move(root)) {}

RecursiveFindFile::~RecursiveFindFile() {
  std::unique_ptr<oxhelper::CThread> thread;
  {
    // The thread is moved out under the lock but stopped and destroyed after it is released, so
    // that waiting for it never happens with the mutex held.
    std::lock_guard lock(startMutex_);
    thread = std::move(thread_);
  }
  // The thread's destructor waits for it, or lets it go when this runs on it.
  if (thread) thread->RequestStop();
}

fs::path RecursiveFindFile::DefaultRoot() { return oxplatform::Sandbox::Root(); }

boost::signals2::connection RecursiveFindFile::ConnectStarted(const Started::slot_type& slot) {
  return started_.connect(slot);
}

boost::signals2::connection RecursiveFindFile::ConnectFinished(const Finished::slot_type& slot) {
  return finished_.connect(slot);
}

boost::signals2::connection RecursiveFindFile::ConnectAccessError(const AccessError::slot_type& slot) {
  return accessError_.connect(slot);
}

void RecursiveFindFile::Start() {
  // The walk holds the object until it ends; the holder is emptied by the
  // thread, so that the thread's stored body keeps no reference (a cycle).
  auto holder = std::make_shared<std::shared_ptr<RecursiveFindFile>>(shared_from_this());
  // Held until the thread has been stored and started; Run takes the same mutex first and so
  // cannot overtake this. thread_ is not cleared after a walk, so a second Start does nothing and
  // one object walks once.
  std::lock_guard lock(startMutex_);
  if (thread_) return;
  thread_ = std::make_unique<oxhelper::CThread>(
      std::function<void(const oxhelper::CThread::ThreadState&)>([holder](const oxhelper::CThread::ThreadState& state) {
        const std::shared_ptr<RecursiveFindFile> walk = std::move(*holder);
        if (walk) walk->Run(state);
      }));
  thread_->Start();
}

// Only asks the walk to stop and returns without waiting for it. Slots go first, so that a walk
// still between two checks finds nobody to call.
void RecursiveFindFile::Cancel() {
  started_.disconnect_all_slots();
  finished_.disconnect_all_slots();
  accessError_.disconnect_all_slots();
  StopThread();
}

void RecursiveFindFile::StopThread() {
  std::lock_guard lock(startMutex_);
  if (thread_) thread_->RequestStop();
}

void RecursiveFindFile::Run(const oxhelper::CThread::ThreadState& state) {
  {
    // Start has stored the thread.
    std::lock_guard lock(startMutex_);
  }
  oxhelper::LogThreadName(name_);
  if (!state.IsStopRequested()) started_(*this);
  int error = 0;
  std::vector<fs::path> directories;
  for (const std::shared_ptr<File>& file : input_->GetFiles()) {
    if (state.IsStopRequested()) break;
    const fs::path path = input_->GetFilePath(file);
    // Judged before anything opens it: opening a root that leads out would
    // already tell what lies there.
    if (!oxplatform::Sandbox::Contains(path.string(), root_)) {
      error = EACCES;
      ReportOutside(path);
      break;
    }
    const int readable = IsReadableFile(path.string());
    // Saved at once, because the directory check that follows may overwrite errno.
    const int readError = errno;
    const int directory = IsDirectory(path.string());
    if (readable != 1 && directory != 1) {
      // A root that cannot be examined ends the roots; the finish tells.
      error = readError;
      // Ends the loop over the roots only: directories gathered from earlier roots are still
      // walked below, and a failure there replaces this error number.
      if (!state.IsStopRequested()) accessError_(*this, path, error);
      break;
    }
    if (directory == 1)
      directories.push_back(path);
    else
      Add(path);
  }
  for (const fs::path& directory : directories) {
    if (state.IsStopRequested()) break;
    Walk(state, directory, error);
  }
  // Read before StopThread, which sets the same request itself; read afterwards, it would suppress
  // every finish signal.
  const bool stopped = state.IsStopRequested();
  StopThread();
  if (!stopped) finished_(*this, error);
}

// Handles one directory: identify it, list it, then recurse into its subdirectories. For d holding
// file f and subdirectory s with file g, the output is d, f, s, g, or f, g, s, d when directories
// come after their contents.
void RecursiveFindFile::Walk(const oxhelper::CThread::ThreadState& state, const fs::path& directory, int& error) {
  if (state.IsStopRequested()) return;
  std::error_code ignored;
  const fs::path absolute = directory.is_absolute() ? directory : fs::current_path(ignored) / directory;
  struct stat status {};
  const bool known = ::stat(absolute.c_str(), &status) == 0;
  const int statusError = errno;
  // stat follows links, so a link and its target give the same device and inode. If /r/a/up links
  // to /r, the walk reaches up with the pair /r stored earlier; emplace then reports a duplicate
  // and the cycle ends here.
  if (known && S_ISDIR(status.st_mode) && !visited_.emplace(status.st_dev, status.st_ino).second) {
    if (oxhelper::GetLogLevel() <= 200)
      oxhelper::LogFormatted(boost::wformat(L"RecursiveFindFile: %1% visited already, skipped") % PathText(directory),
                             200);
    return;
  }
  if (!directoriesAfterContents_) Add(directory);

  int failure = 0;
  // The path reported with a failure: the directory itself until an entry has been read,
  // afterwards the last entry reached.
  fs::path last = absolute;
  std::vector<fs::path> subdirectories;
  if (!known || !S_ISDIR(status.st_mode)) {
    failure = known ? ENOTDIR : statusError;
  } else {
    std::error_code listError;
    // If opening fails, listError keeps the loop from running. The error code overloads are used
    // here and in increment, so that a failed listing is reported and not thrown.
    fs::directory_iterator entry(absolute, listError);
    if (listError) failure = listError.value();
    for (; !listError && entry != fs::directory_iterator(); entry.increment(listError)) {
      if (state.IsStopRequested()) break;
      const fs::path path = entry->path();
      last = path;
      struct stat target {};
      if (::stat(path.c_str(), &target) != 0) {
        // A dangling link is skipped without a report.
        if (errno != ENOENT) {
          if (oxhelper::GetLogLevel() <= 200)
            oxhelper::LogFormatted(boost::wformat(L"RecursiveFindFile: Cannot access %1%") % PathText(path), 200);
          // Concerns this entry alone: it reports 0, leaves the finish error as it was, and the
          // listing goes on.
          if (!state.IsStopRequested()) accessError_(*this, path, 0);
        }
        continue;
      }
      // Below a directory inside the root only a link can lead out.
      std::error_code typeError;
      // The status above describes the link's target, so the entry itself has to be asked whether
      // it is a link.
      if (entry->is_symlink(typeError) && !oxplatform::Sandbox::Contains(path.string(), root_)) {
        ReportOutside(path);
        continue;
      }
      if (S_ISDIR(target.st_mode))
        subdirectories.push_back(path);
      else if (S_ISREG(target.st_mode) && !state.IsStopRequested())
        Add(path);
    }
    // A failure already set means the listing never opened; only an error met while advancing is
    // logged here.
    if (listError && failure == 0) {
      failure = listError.value();
      if (oxhelper::GetLogLevel() <= 300)
        oxhelper::LogFormatted(boost::wformat(L"RecursiveFindFile: FindNextFile error %1%") % failure, 300);
    }
  }
  if (failure != 0) {
    // The last failure wins; a directory that reads well does not reset it. Subdirectories found
    // before the failure are still walked.
    error = failure;
    if (!state.IsStopRequested()) accessError_(*this, last, failure);
  }
  // The iterator's scope has ended by now, so deep trees do not keep one open directory per level.
  for (const fs::path& subdirectory : subdirectories) {
    if (state.IsStopRequested()) break;
    Walk(state, subdirectory, error);
  }
  // After a stop the directory is left out, since its contents may be incomplete. One that could
  // not be read is still added.
  if (!state.IsStopRequested() && directoriesAfterContents_) Add(directory);
}

void RecursiveFindFile::Add(const fs::path& path) {
  // When no File comes back, the entry is left out and no signal tells of it.
  if (std::shared_ptr<File> file = FileController::GetFileInfo(path.string(), path.string())) output_->AddFile(file);
}

void RecursiveFindFile::ReportOutside(const fs::path& path) {
  if (oxhelper::GetLogLevel() <= 200)
    oxhelper::LogFormatted(boost::wformat(L"RecursiveFindFile: %1% lies outside the root, skipped") % PathText(path), 200);
  accessError_(*this, path, EACCES);
}

}  // namespace oxdatatransceiver
