#include "host/linux/read_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>
#include <system_error>

#include "host/ascii.h"
#include "host/linux/folder_names.h"

namespace korvantx::host {

namespace {

// A listing larger than this is warmed only as far as this many names.
constexpr size_t kMaxNamesPerListing = size_t{1} << 22;

// Files spread over the whole listing are looked at first by one thread, each timed: when
// every one comes back as fast as from the cache, the folder is cached already and the rest
// is left alone, so a warm run spends almost nothing on warming. One that waited on the disk
// brings the other threads in. (Spread, not the first ones: the host reads inodes ahead in
// blocks, so the first files of a cold folder often answer fast.)
constexpr size_t kProbeFiles = 32;
constexpr int64_t kCachedNanos = 10000;

int64_t NowNanos() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

// The names of one host folder, kept between listings of the same folder (a folder of 200,000
// files that many listings share is read once while it stays unchanged).
struct KeptFolder {
  std::string path;
  FolderStatus status;
  FolderNames names;

  bool SameAs(const std::string& folder, const struct stat& info) const {
    return path == folder && status == FolderStatus::Of(info);
  }
};

struct ReadAheadPool::Job {
  uint64_t id = 0;
  int listingFd = -1;
  std::string folder;
  // Filled once by the first thread that takes the job (call_once orders it before every
  // other thread's reading).
  std::once_flag prepared;
  int folderFd = -1;
  std::shared_ptr<const KeptFolder> kept;
  std::vector<const char*> files;  // host names in kept->names, in listing order
  std::atomic<size_t> next{0};
  bool cached = false;  // the probe found the files in the cache: nothing more to do

  ~Job() {
    CloseQuietly(listingFd);
    CloseQuietly(folderFd);
  }
};

ReadAheadPool::ReadAheadPool(size_t threads, bool probe)
    : thread_count_(std::clamp<size_t>(threads, 1, kMaxThreads)), probe_(probe) {}

ReadAheadPool::~ReadAheadPool() { Stop(); }

void ReadAheadPool::Warm(int listing_fd, const std::string& folder) {
  if (stop_.load()) {
    CloseQuietly(listing_fd);
    return;
  }
  if (threads_.empty()) {
    // The run's thread takes every signal (break requests, job control); the warming threads
    // block them all from their start.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      for (size_t i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The host has no more threads to give: warm with the ones there are, or not at all.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (threads_.empty()) {
      CloseQuietly(listing_fd);
      return;
    }
  }
  auto job = std::make_shared<Job>();
  job->listingFd = listing_fd;
  job->folder = folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->id = job_id_.load() + 1;
    current_ = std::move(job);
    job_id_.store(current_->id);
  }
  // One thread prepares and probes; it brings the others in when the files are not cached.
  wake_.notify_one();
}

void ReadAheadPool::Stop() {
  stop_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_.reset();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void ReadAheadPool::Work() {
  uint64_t done = 0;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_.load() || (current_ && current_->id != done); });
      if (stop_.load()) return;
      job = current_;
    }
    done = job->id;
    std::call_once(job->prepared, [&] { Prepare(*job); });
    if (job->cached) continue;
    while (!stop_.load(std::memory_order_relaxed) &&
           job_id_.load(std::memory_order_relaxed) == job->id) {
      const size_t i = job->next.fetch_add(1, std::memory_order_relaxed);
      if (i >= job->files.size()) break;
      struct stat info;
      ::fstatat(job->folderFd, job->files[i], &info, 0);
      warmed_.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

namespace {

std::shared_ptr<KeptFolder> ReadFolder(int fd, const std::string& folder, const struct stat& info) {
  auto kept = std::make_shared<KeptFolder>();
  kept->path = folder;
  kept->status = FolderStatus::Of(info);
  // A folder's size on the host is about the room its entries take: room enough for the names.
  kept->names.Reserve(static_cast<size_t>(std::max<off_t>(info.st_size, 4096)));
  // getdents64 reads from the descriptor's position; this descriptor is the job's own.
  FolderReadBlock block;
  kept->names.ReadFrom(fd, block);
  kept->names.ShrinkToFit();
  return kept;
}

// The first probe, before the folder and the listing are read whole: files spread over the
// folder's first entries, each timed. True when every one answered as fast as from the cache:
// then the folder's inodes are cached and the listing's files with them, and a warm run spends
// no more on warming than this. False for a folder of fewer entries than the probe takes.
bool FolderLooksCached(int folder_fd) {
  alignas(struct dirent64) char buffer[8192];
  ssize_t got;
  do {
    got = ::getdents64(folder_fd, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  const char* names[256];
  size_t count = 0;
  for (ssize_t at = 0; at < got && count < std::size(names);) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
    at += entry->d_reclen;
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names[count++] = entry->d_name;
  }
  if (count < kProbeFiles) return false;
  for (size_t k = 0; k < kProbeFiles; ++k) {
    struct stat file_info;
    const int64_t start = NowNanos();
    ::fstatat(folder_fd, names[k * count / kProbeFiles], &file_info, 0);
    if (NowNanos() - start > kCachedNanos) return false;
  }
  return true;
}

}  // namespace

void ReadAheadPool::Prepare(Job& job) {
  job.folderFd = ::open(job.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (job.folderFd < 0) return;
  struct stat info;
  if (::fstat(job.folderFd, &info) != 0) return;
  if (probe_) {
    if (FolderLooksCached(job.folderFd)) {
      job.cached = true;
      return;
    }
    if (::lseek(job.folderFd, 0, SEEK_SET) != 0) return;
  }

  // The folder's names: the ones kept from the listing before when the folder is unchanged.
  // One folder is read by one thread at a time: listings that follow each other quickly in
  // one big folder wait for its first reading instead of each making a copy of their own.
  {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    if (!kept_ || !kept_->SameAs(job.folder, info)) {
      kept_.reset();
      kept_ = ReadFolder(job.folderFd, job.folder, info);
    }
    job.kept = kept_;
  }

  // The listing's entry names in order: the first word of each line that does not begin with
  // a blank, "*", ";" or "!" (lines the run skips); names with a folder in them are left to
  // the run.
  std::vector<char> buffer(1 << 16);
  std::string line;
  off_t offset = 0;
  const auto take_line = [&] {
    if (line.empty() || line[0] == ' ' || line[0] == '*' || line[0] == ';' || line[0] == '!') {
      return;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return;
    std::string_view name(line.data(), blank);
    if (name.find_first_of("\\/:") != std::string_view::npos) return;
    for (char& c : line) c = UpperAscii(c);
    const char* found = job.kept->names.Find(std::string_view(line.data(), blank));
    if (found != nullptr && job.files.size() < kMaxNamesPerListing) job.files.push_back(found);
  };
  for (;;) {
    if (stop_.load(std::memory_order_relaxed) ||
        job_id_.load(std::memory_order_relaxed) != job.id) {
      return;
    }
    const ssize_t got = ::pread(job.listingFd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    offset += got;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      if (c == '\r' || c == '\n') {
        take_line();
        line.clear();
      } else if (c != '\0' && line.size() < 4096) {
        line.push_back(c);
      }
    }
    if (job.files.size() >= kMaxNamesPerListing) break;
  }
  take_line();

  // The probe: the first files, by this thread alone.
  const size_t count = job.files.size();
  bool waited = count < kProbeFiles || !probe_;  // a short list is simply warmed
  for (size_t k = 0; k < kProbeFiles && !waited; ++k) {
    struct stat file_info;
    const int64_t start = NowNanos();
    ::fstatat(job.folderFd, job.files[k * count / kProbeFiles], &file_info, 0);
    waited = NowNanos() - start > kCachedNanos;
  }
  if (!waited) {
    job.cached = true;
    return;
  }
  if (job.next.load(std::memory_order_relaxed) < job.files.size()) wake_.notify_all();
}

}  // namespace korvantx::host
