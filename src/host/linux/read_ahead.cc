#include "host/linux/read_ahead.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "host/ascii.h"
#include "host/keyboard_requests.h"

namespace korvantx::host {

namespace {

// A slot's state, in the two low bits of its tag; the bits above hold the entry's index + 1.
constexpr uint64_t kQueued = 0;   // taken by a thread in a batch, not begun: the run may take it
constexpr uint64_t kClaimed = 1;  // a thread is settling it
constexpr uint64_t kSettled = 2;  // the status is in the slot
constexpr uint64_t kLeft = 3;     // left to the run's own open

uint64_t Tag(uint64_t index, uint64_t state) { return ((index + 1) << 2) | state; }

// How far past its position the run looks for its entry when the threads told the listing's
// lines apart otherwise than it did (they never should; it costs nothing when they agree).
constexpr uint64_t kLookAhead = 8;
// Threads that found the window full are woken when the run has moved on this far.
constexpr uint64_t kRoomStep = 128;
// How long the run looks again at an entry a thread is settling before it opens it itself.
constexpr int kSpinMicros = 20;
// The probe: the first files of a listing each settled as fast as this came from the cache.
constexpr uint64_t kProbeFiles = 16;
constexpr auto kCachedTime = std::chrono::microseconds(30);
// How many entries a thread takes at once.
constexpr uint64_t kBatch = 16;
// A line this long ends the listing for the run (its line reading refuses it).
constexpr size_t kLongestLine = 32766;
constexpr unsigned char kEndMark = 0x1A;
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Settles one file of the folder: its status by name, and for a regular file an open, the
// status of the open file (the same file) and a close. kSettled with *info, else kLeft.
uint64_t SettleOne(int folder_fd, const char* host, struct stat* info) {
  struct stat named;
  if (::fstatat(folder_fd, host, &named, 0) != 0 || !S_ISREG(named.st_mode)) return kLeft;
  int fd;
  do {
    fd = ::openat(folder_fd, host, kOpenFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kLeft;
  const bool same = ::fstat(fd, info) == 0 && S_ISREG(info->st_mode) &&
                    info->st_ino == named.st_ino && info->st_dev == named.st_dev;
  ::close(fd);
  return same ? kSettled : kLeft;
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// A name the run looks up in the listing's folder as it stands: what the full-path rules
// leave of a name unchanged (no separator, no wildcard, not "." or ".."), and no device.
bool PlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return false;
  }
  const std::string_view base = name.substr(0, name.find('.'));
  if (base.size() == 3) {
    const char upper[3] = {UpperAscii(base[0]), UpperAscii(base[1]), UpperAscii(base[2])};
    const std::string_view device(upper, 3);
    if (device == "NUL" || device == "CON") return false;
  }
  return true;
}

}  // namespace

struct ReadAheadPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;   // a new listing, or the end
  std::condition_variable ended;  // a thread has ended
  std::shared_ptr<Job> current;   // guarded by mutex
  uint64_t generation = 0;        // guarded by mutex: changes with every listing
  size_t running = 0;             // guarded by mutex
  std::atomic<bool> stop{false};
  std::atomic<int> descriptors{0};  // how many more the threads may hold
  std::atomic<uint64_t> settled{0};
  // With few cores the threads take the run's own core time: a listing whose first files
  // answer as from the cache is left to the run (probe), and only one that waits on the disk
  // is settled ahead.
  bool probe = false;
  std::atomic<int> idle{0};  // threads waiting for a listing
  // Listings done with, kept for the next (their ring of slots is made once), guarded by
  // mutex.
  std::vector<std::unique_ptr<Job>> spare;

  // The listing under way goes back to `spare` while that is still there.
  ~Shared() { current.reset(); }

  std::shared_ptr<Job> NewJob();
  void Work();
  void Settle(Job& job);
};

struct ReadAheadPool::Job {
  struct Slot {
    std::atomic<uint64_t> tag{0};
    const char* host = nullptr;  // the entry's host name in `names`, null when it has none
    struct stat info;
  };

  int listingFd = -1;
  int folderFd = -1;
  std::shared_ptr<const FolderNames> names;
  std::atomic<bool> cancelled{false};
  // The probe found the listing's first files in the cache: the threads leave it to the run.
  std::atomic<bool> cached{false};
  std::unique_ptr<Slot[]> slots{new Slot[kWindow]};

  // The run's position: every entry below it is the run's. Written by the run's thread only.
  std::atomic<uint64_t> taken{0};
  std::atomic<int> roomWaiters{0};
  std::atomic<bool> runWaiting{false};
  std::mutex waitMutex;
  std::condition_variable settledOne;  // the run waits for a slot being settled

  // Guarded by `mutex`: the listing's reading and the entries handed out.
  std::mutex mutex;
  std::condition_variable room;  // threads wait for the run to move on
  uint64_t nextClaim = 0;
  bool exhausted = false;
  std::unique_ptr<char[]> block;
  size_t blockFill = 0;
  size_t blockAt = 0;
  off_t offset = 0;
  bool endOfData = false;
  std::string line;
  bool afterLf = false;
  bool skipLf = false;

  ~Job() { Reset(); }

  // As made, to be used for another listing.
  void Reset() {
    CloseQuietly(listingFd);
    CloseQuietly(folderFd);
    listingFd = folderFd = -1;
    names.reset();
    cancelled.store(false);
    cached.store(false);
    for (size_t i = 0; i < kWindow; ++i) slots[i].tag.store(0, std::memory_order_relaxed);
    taken.store(0);
    roomWaiters.store(0);
    runWaiting.store(false);
    nextClaim = 0;
    exhausted = false;
    blockFill = blockAt = 0;
    offset = 0;
    endOfData = false;
    line.clear();
    afterLf = skipLf = false;
  }

  // The next byte of the listing, or -1 at the end of its data.
  int NextByte() {
    if (blockAt == blockFill) {
      // A listing dropped or a run ending is noticed at every block, however long its line.
      if (endOfData || cancelled.load(std::memory_order_relaxed)) return -1;
      constexpr size_t kBlock = 16384;
      if (!block) block.reset(new char[kBlock]);
      ssize_t got;
      do {
        got = ::pread(listingFd, block.get(), kBlock, offset);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        endOfData = true;
        return -1;
      }
      offset += got;
      blockFill = static_cast<size_t>(got);
      blockAt = 0;
    }
    const unsigned char byte = static_cast<unsigned char>(block[blockAt++]);
    if (byte == kEndMark) {
      endOfData = true;
      blockAt = blockFill;
      return -1;
    }
    return byte;
  }

  // The next line as the run's line reading ends it: at a CR not right after an LF (an LF
  // after it dropped), or at the end of the data; NUL bytes dropped. False at the end.
  bool NextLine() {
    line.clear();
    int byte = NextByte();
    if (skipLf) {
      skipLf = false;
      if (byte == '\n') byte = NextByte();
    }
    if (byte < 0) return false;
    afterLf = false;
    for (; byte >= 0; byte = NextByte()) {
      if (byte == '\r' && !afterLf) {
        skipLf = true;
        return true;
      }
      afterLf = byte == '\n';
      if (byte == 0) continue;
      if (line.size() >= kLongestLine) {
        endOfData = true;  // the run's listing ends in a failure here
        blockAt = blockFill;
        return false;
      }
      line.push_back(static_cast<char>(byte));
    }
    return true;
  }

  // The next entry of the listing: a line the run takes as one (it does not begin with a
  // blank, "*", ";" or "!", and it holds the uploader mark). *host is its file's host name,
  // or null when the run must look for it itself. False at the end of the listing.
  bool NextEntry(const char** host) {
    for (;;) {
      if (!NextLine()) return false;
      if (line.empty() || line[0] == ' ' || line[0] == '*' || line[0] == ';' || line[0] == '!') {
        continue;
      }
      if (line.find("' ") == std::string::npos) continue;
      const size_t blank = line.find(' ');
      std::string_view name(line.data(), blank);
      *host = nullptr;
      if (!PlainName(name)) return true;
      for (size_t i = 0; i < blank; ++i) line[i] = UpperAscii(line[i]);
      *host = names->Find(name);
      return true;
    }
  }
};

namespace {

// The cores the process may run on.
size_t Cores() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    return std::max<size_t>(static_cast<size_t>(CPU_COUNT(&cpus)), 1);
  }
  return std::max<unsigned>(std::thread::hardware_concurrency(), 1);
}

}  // namespace

size_t ReadAheadPool::DefaultThreads() {
  const size_t cores = Cores();
  // The run's own thread keeps a core of its own where there are enough of them.
  // Past 6 the threads meet in the kernel over the process's descriptors: no faster, more CPU.
  return cores <= 2 ? cores : std::min<size_t>(cores - 1, 6);
}

bool ReadAheadPool::FewCores() { return Cores() <= 2; }

ReadAheadPool::ReadAheadPool(size_t threads, size_t descriptors, bool probe)
    : shared_(std::make_shared<Shared>()) {
  shared_->descriptors.store(static_cast<int>(std::min<size_t>(descriptors, 1 << 20)));
  threads_.reserve(std::clamp<size_t>(threads, 1, kMaxThreads));
  spin_micros_ = threads > 1 ? kSpinMicros : 0;
  shared_->probe = probe;
}

ReadAheadPool::~ReadAheadPool() { Stop(); }

uint64_t ReadAheadPool::settled() const { return shared_->settled.load(); }
uint64_t ReadAheadPool::taken() const { return taken_; }

void ReadAheadPool::Begin(int listing_fd, int folder_fd, std::shared_ptr<const FolderNames> names) {
  if (stopped_ || !names) {
    CloseQuietly(listing_fd);
    CloseQuietly(folder_fd);
    return;
  }
  if (threads_.empty()) {
    // The run's thread takes every signal (break requests, job control); the threads block
    // them all from their start.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    const size_t wanted = threads_.capacity();
    try {
      for (size_t i = 0; i < wanted; ++i) {
        {
          std::lock_guard<std::mutex> lock(shared_->mutex);
          ++shared_->running;
        }
        std::shared_ptr<Shared> shared = shared_;
        try {
          threads_.emplace_back([shared] { shared->Work(); });
        } catch (...) {
          std::lock_guard<std::mutex> lock(shared_->mutex);
          --shared_->running;
          throw;
        }
      }
    } catch (const std::system_error&) {
      // The host has no more threads to give: settle with the ones there are, or not at all.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (threads_.empty()) stopped_ = true;
  }
  if (stopped_) {
    CloseQuietly(listing_fd);
    CloseQuietly(folder_fd);
    return;
  }
  std::shared_ptr<Job> job = shared_->NewJob();
  job->listingFd = listing_fd;
  job->folderFd = folder_fd;
  job->names = std::move(names);
  std::shared_ptr<Job> before;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    before = std::move(shared_->current);
    shared_->current = job;
    ++shared_->generation;
  }
  if (before) {
    // Not under its lock, which a thread reading its listing may hold: the threads waiting
    // for room look at `cancelled` within their timed wait.
    before->cancelled.store(true);
    before->room.notify_all();
  }
  job_ = std::move(job);
  // One thread starts on it and brings in others while there is more to do: a short listing
  // does not wake them all.
  shared_->wake.notify_one();
}

std::shared_ptr<ReadAheadPool::Job> ReadAheadPool::Shared::NewJob() {
  std::unique_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!spare.empty()) {
      job = std::move(spare.back());
      spare.pop_back();
    }
  }
  if (!job) job = std::make_unique<Job>();
  // Given back when the last holder lets go of it; the shared state outlives every holder.
  return std::shared_ptr<Job>(job.release(), [this](Job* done) {
    done->Reset();
    std::lock_guard<std::mutex> lock(mutex);
    if (spare.size() < 2) {
      spare.emplace_back(done);
    } else {
      delete done;
    }
  });
}

bool ReadAheadPool::Take(const FolderNames* names, const char* host_name, struct stat* info) {
  Job* job = job_.get();
  if (job == nullptr || job->names.get() != names) return false;
  const uint64_t at = job->taken.load(std::memory_order_relaxed);
  const auto advance = [job](uint64_t to) {
    const uint64_t from = job->taken.load(std::memory_order_relaxed);
    job->taken.store(to);
    if (job->roomWaiters.load() > 0 && (to / kRoomStep != from / kRoomStep || to - from > 1)) {
      std::lock_guard<std::mutex> lock(job->mutex);
      job->room.notify_all();
    }
  };
  for (uint64_t k = 0; k < kLookAhead; ++k) {
    const uint64_t index = at + k;
    Job::Slot& slot = job->slots[index % kWindow];
    uint64_t tag = slot.tag.load(std::memory_order_acquire);
    if (tag >> 2 != index + 1) {
      // Not reached yet: the run opens it itself, and the threads go on after it.
      if (k == 0) advance(at + 1);
      return false;
    }
    if ((tag & 3) == kQueued) {
      if (k != 0) return false;
      // Not begun: the run opens it itself rather than wait for the thread to come to it.
      if (slot.tag.compare_exchange_strong(tag, Tag(index, kLeft))) {
        advance(at + 1);
        return false;
      }
    }
    if ((tag & 3) == kClaimed) {
      if (k != 0) return false;
      // A thread is settling it just now: a cached file is settled in a few microseconds, so
      // the run looks again for a short while, then opens it itself rather than wait (on a
      // cold base the run's open waits for the same blocks as the thread's).
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_micros_);
      for (int spin = 1; (tag & 3) == kClaimed; ++spin) {
        if (spin % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
        tag = slot.tag.load(std::memory_order_acquire);
      }
      if ((tag & 3) == kClaimed) {
        advance(at + 1);
        return false;
      }
    }
    if (slot.host != host_name) continue;  // another entry: the run's may come next
    const bool settled = (tag & 3) == kSettled;
    if (settled) {
      *info = slot.info;
      ++taken_;
    }
    advance(index + 1);
    return settled;
  }
  // No slot near holds it: an entry the threads did not see as one. The position stays.
  return false;
}

void ReadAheadPool::Stop() {
  if (stopped_ && threads_.empty()) return;
  stopped_ = true;
  shared_->stop.store(true);
  std::shared_ptr<Job> current;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    current = std::move(shared_->current);
  }
  if (current) {
    current->cancelled.store(true);
    current->room.notify_all();
  }
  job_.reset();
  shared_->wake.notify_all();
  // A thread held in an open on a hung mount must not hold up the end of the run: after a
  // short while the threads still running are left to end with the process (they hold the
  // shared state themselves).
  bool all_ended;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    all_ended = shared_->ended.wait_for(lock, std::chrono::milliseconds(kMaxWaitMillis),
                                        [&] { return shared_->running == 0; });
  }
  for (std::thread& thread : threads_) {
    if (all_ended) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  threads_.clear();
}

void ReadAheadPool::Shared::Work() {
  uint64_t seen = 0;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      idle.fetch_add(1);
      wake.wait(lock, [&] { return stop.load() || (current && generation != seen); });
      idle.fetch_sub(1);
      if (stop.load()) break;
      job = current;
      seen = generation;
    }
    Settle(*job);
  }
  std::lock_guard<std::mutex> lock(mutex);
  --running;
  ended.notify_all();
}

void ReadAheadPool::Shared::Settle(Job& job) {
  for (;;) {
    // A batch of entries is taken under the lock at once: the threads meet at the lock once
    // per batch, not once per file.
    uint64_t first;
    uint64_t count = 0;
    {
      std::unique_lock<std::mutex> lock(job.mutex);
      job.roomWaiters.fetch_add(1);
      while (!job.cancelled.load() && !stop.load() && !job.exhausted &&
             job.nextClaim >= job.taken.load() + kWindow) {
        job.room.wait_for(lock, std::chrono::milliseconds(20));
      }
      job.roomWaiters.fetch_sub(1);
      if (job.cancelled.load() || stop.load() || job.exhausted || job.cached.load()) return;
      // Entries the run has passed already are read past, not settled.
      const uint64_t taken = job.taken.load();
      while (job.nextClaim < taken) {
        const char* ignored;
        if (!job.NextEntry(&ignored)) {
          job.exhausted = true;
          return;
        }
        ++job.nextClaim;
      }
      first = job.nextClaim;
      const uint64_t room = std::min<uint64_t>(kBatch, taken + kWindow - first);
      while (count < room) {
        const char* host = nullptr;
        if (!job.NextEntry(&host)) {
          job.exhausted = true;
          break;
        }
        Job::Slot& slot = job.slots[(first + count) % kWindow];
        slot.host = host;
        slot.tag.store(Tag(first + count, kQueued), std::memory_order_release);
        ++count;
      }
      job.nextClaim = first + count;
    }
    // More to do than this batch: one more thread joins in.
    if (count == kBatch && idle.load() > 0) wake.notify_one();
    bool slow = false;
    for (uint64_t index = first; index < first + count; ++index) {
      Job::Slot& slot = job.slots[index % kWindow];
      uint64_t state = kLeft;
      const char* host = slot.host;
      // The run may have come to it first and opened it itself.
      uint64_t queued = Tag(index, kQueued);
      if (!slot.tag.compare_exchange_strong(queued, Tag(index, kClaimed))) continue;
      if (host != nullptr && !job.cancelled.load(std::memory_order_relaxed)) {
        const bool timed = probe && index < kProbeFiles;
        const auto start =
            timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        if (descriptors.fetch_sub(1) > 0) state = SettleOne(job.folderFd, host, &slot.info);
        if (timed && std::chrono::steady_clock::now() - start > kCachedTime) slow = true;
        descriptors.fetch_add(1);
      }
      if (state == kSettled) settled.fetch_add(1, std::memory_order_relaxed);
      slot.tag.store(Tag(index, state));
      if (job.runWaiting.load()) {
        std::lock_guard<std::mutex> lock(job.waitMutex);
        job.settledOne.notify_all();
      }
    }
    if (count == 0) return;
    if (probe && first == 0 && !slow) {
      job.cached.store(true);  // as fast as from the cache: the run does better alone
      return;
    }
  }
}

}  // namespace korvantx::host
