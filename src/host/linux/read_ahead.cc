#include "host/linux/read_ahead.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "host/ascii.h"
#include "host/console_io.h"
#include "host/keyboard_requests.h"
#include "host/linux/resolution.h"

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

// How much of a long listing is asked for ahead of the run: all of it (0).
constexpr off_t kListingStart = 0;

// Reads the folder open as `fd` through `block` without keeping its names, and asks for the
// start of the listing named `listing_part` in it (the entry spelt so, or one of that name in
// another case), so that the run's own reading of both finds them in the host's cache.
void WarmLargeFolder(int fd, const std::string& listing_part, FolderReadBlock& block) {
  std::string listing;
  ReadFolderEntries(fd, block, [&](std::string_view name) {
    if (name.size() != listing_part.size() || listing == listing_part) return;
    if (name == listing_part || (listing.empty() && UpperAscii(name) == listing_part)) {
      listing.assign(name);
    }
  });
  if (listing.empty()) return;
  int listing_fd;
  do {
    listing_fd = ::openat(fd, listing.c_str(), kOpenFlags);
  } while (listing_fd < 0 && errno == EINTR);
  if (listing_fd < 0) return;
  ::posix_fadvise(listing_fd, 0, kListingStart, POSIX_FADV_WILLNEED);
  ::close(listing_fd);
}

// A name the run looks up in the listing's folder as it stands: what the full-path rules
// leave of a name unchanged (no separator, no wildcard, not "." or ".."), and no device.
bool PlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?') return false;
  }
  return DosDeviceOf(name) == DosDevice::kNone;
}

// A file read with pread from a given offset on, cut into lines as the run's line reading cuts
// them: at a CR (an LF right after it taken along), and at an LF in a Unix text file (told, as
// the run tells it, by the first CR or LF of the data: by the DOS rules an LF is part of the
// line, and so is a CR right after it); NUL bytes dropped, the data ending at a 1Ah byte.
class PreadLines {
 public:
  enum class Ends { kNotYetSeen, kDos, kUnix };

  // `cancelled`, when given, ends the data at the next block once it is set.
  void Reset(int fd, int64_t from, Ends ends, const std::atomic<bool>* cancelled = nullptr) {
    fd_ = fd;
    offset_ = blockOffset_ = from;
    fill_ = at_ = 0;
    end_ = false;
    ends_ = ends;
    cancelled_ = cancelled;
  }

  // Where the bytes not taken yet begin: after a line, where the next one begins.
  int64_t position() const { return blockOffset_ + static_cast<int64_t>(at_); }

  // The next line into *line; false at the end of the data.
  bool Next(std::string* line) {
    line->clear();
    int byte = NextByte();
    if (byte < 0) return false;
    while (byte >= 0) {
      if (byte == '\r') {
        if (ends_ == Ends::kNotYetSeen) ends_ = Ends::kDos;
        const int next = NextByte();
        if (next >= 0 && next != '\n') --at_;  // it begins the next line
        return true;
      }
      if (byte == '\n') {
        if (ends_ == Ends::kNotYetSeen) ends_ = Ends::kUnix;
        if (ends_ == Ends::kUnix) return true;
        line->push_back('\n');
        byte = NextByte();
        if (byte == '\r') {
          line->push_back('\r');
          byte = NextByte();
        }
        continue;
      }
      if (byte != 0) {
        if (line->size() >= kLongestLine) {
          end_ = true;  // the run's reading ends in a failure here
          at_ = fill_;
          return false;
        }
        line->push_back(static_cast<char>(byte));
      }
      byte = NextByte();
    }
    return true;
  }

 private:
  static constexpr size_t kBlock = 16384;

  // The next byte, or -1 at the end of the data.
  int NextByte() {
    if (at_ == fill_) {
      // A listing dropped or a run ending is noticed at every block, however long its line.
      if (end_ || (cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed))) {
        return -1;
      }
      if (!block_) block_.reset(new char[kBlock]);
      ssize_t got;
      do {
        got = ::pread(fd_, block_.get(), kBlock, offset_);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        end_ = true;
        return -1;
      }
      blockOffset_ = offset_;
      offset_ += got;
      fill_ = static_cast<size_t>(got);
      at_ = 0;
    }
    const unsigned char byte = static_cast<unsigned char>(block_[at_++]);
    if (byte == kEndMark) {
      end_ = true;
      at_ = fill_;
      return -1;
    }
    return byte;
  }

  int fd_ = -1;
  int64_t offset_ = 0;       // where the next block is read
  int64_t blockOffset_ = 0;  // where the block held begins
  std::unique_ptr<char[]> block_;
  size_t fill_ = 0;
  size_t at_ = 0;
  bool end_ = false;
  Ends ends_ = Ends::kNotYetSeen;
  const std::atomic<bool>* cancelled_ = nullptr;
};

// The next entry of a listing: a line the run takes as one (it does not begin with a blank,
// "*", ";" or "!", and it holds the uploader mark). *host is its file's host name in `names`,
// or null when the run must look for it itself. False at the end of the listing.
bool NextEntry(PreadLines& lines, std::string& line, const FolderNames& names, const char** host) {
  for (;;) {
    if (!lines.Next(&line)) return false;
    if (line.empty() || line[0] == ' ' || line[0] == '*' || line[0] == ';' || line[0] == '!') {
      continue;
    }
    if (line.find("' ") == std::string::npos) continue;
    const size_t blank = line.find(' ');
    std::string_view name(line.data(), blank);
    *host = nullptr;
    if (!PlainName(name)) return true;
    for (size_t i = 0; i < blank; ++i) line[i] = UpperAscii(line[i]);
    *host = names.Find(name);
    return true;
  }
}

// Once per process: the read-ahead got fewer threads than it asked for.
void SayNoThread(const std::string& why, size_t started) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const std::string line =
      "korvantx: no thread could be started for the read-ahead (" + why + "): the run goes on " +
      (started == 0 ? std::string("without it") : "with " + std::to_string(started) + " of them") +
      "\n";
  WriteAll(kStderrHandle, line.data(), line.size());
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
  // The threads that join in once a file waited on the disk: how many, whether one did, and
  // where they wait.
  size_t forTheDisk = 0;
  std::atomic<bool> waitsOnDisk{false};
  std::condition_variable wakeForTheDisk;
  // Listings done with, kept for the next (their ring of slots is made once), guarded by
  // mutex.
  std::vector<std::unique_ptr<Job>> spare;

  // The areas ahead: a ring of `areasAhead` slots, area number `n` in slot n % size, its
  // state in the slot's tag as for the entries of a listing. Threads claim the next number
  // under claimMutex while it is below the run's number plus `areasAhead`; the run reads the
  // slots and moves its number on without a lock (a slot is claimed again only for a number
  // past the run's, so what the run reads in it stays until then), and an area a slot held
  // before is freed by the thread that claims the slot again.
  struct AreaSlot {
    std::atomic<uint64_t> tag{0};
    std::shared_ptr<Area> area;
  };
  std::unique_ptr<AreaSlot[]> ring{new AreaSlot[kMostAreasAhead]};
  // Area `number`'s slot: one of as many as may be ahead, so that the areas the run passed
  // without taking them, which keep their descriptors until their slot is claimed again, and
  // the areas ahead together never hold more than two descriptors an area ahead.
  AreaSlot& SlotOf(uint64_t number) {
    return ring[number % std::max<size_t>(areasAhead.load(std::memory_order_relaxed), 1)];
  }
  std::atomic<size_t> areasAhead{0};
  std::atomic<uint64_t> runArea{0};      // the first number the run has not passed
  std::atomic<uint64_t> nextArea{0};     // the next number to claim
  std::atomic<int64_t> runLine{0};       // where the pointer line after the run's begins
  std::atomic<int64_t> planEnd{-1};      // the lines the plan reaches end here (max: no end yet)
  std::atomic<int64_t> areaBytes{0};     // held by the areas ready
  std::atomic<bool> refillAsked{false};  // a thread was woken for more areas, not come yet
  // Guarded by claimMutex: the plan and the pointer file's reading from the areas claimed on.
  std::mutex claimMutex;
  std::shared_ptr<const Plan> plan;
  PreadLines pointer;
  std::string lastPart;                // the area folder of the last line taken up
  std::atomic<uint64_t> planTaken{0};  // areas taken up under the plan

  // The listing under way goes back to `spare` while that is still there.
  ~Shared() { current.reset(); }

  std::shared_ptr<Job> NewJob();
  void Work(bool for_the_disk);
  void Settle(Job& job);
  bool AreaWork() const;
  // With claimMutex held; the area the slot held before in *before.
  std::shared_ptr<Area> ClaimArea(std::shared_ptr<Area>* before);
  void Prepare(Area& area, FolderReadBlock& block);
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
  PreadLines lines;
  std::string line;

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
    lines.Reset(-1, 0, PreadLines::Ends::kNotYetSeen, &cancelled);
    line.clear();
  }

  bool NextEntry(const char** host) { return korvantx::host::NextEntry(lines, line, *names, host); }
};

// One area to come, as a pointer line names it, and what a thread prepared of it.
struct ReadAheadPool::Area {
  struct Entry {
    const char* host;  // in `names`; null when the run looks for the file itself
    bool settled;
    struct stat info;
  };
  std::shared_ptr<const Plan> plan;
  uint64_t number = 0;      // in the ring
  std::string listing;      // as the pointer line names it
  int64_t lineEnd = 0;      // where the pointer line after it begins
  std::string areaPart;     // the DOS part of its folder
  std::string listingPart;  // and of its listing
  std::atomic<bool> cancelled{false};
  // What the run let go of while it was on the area: freed with it, by a thread.
  std::vector<std::shared_ptr<const void>> garbage;

  // Written by the thread that prepares it; the run's once it is ready.
  std::string folder;  // the host folder
  int folderFd = -1;
  FolderStatus folderStatus;
  std::shared_ptr<FolderNames> names;
  std::shared_ptr<const FolderNames> seen;  // the same names, for as long as the area is held
  const char* listingHost = nullptr;
  int listingFd = -1;
  struct stat listingInfo {};
  std::vector<Entry> entries;  // for a small listing, in its order
  size_t bytes = 0;            // what its names and entries take
  size_t at = 0;               // the run's position in `entries`

  ~Area() {
    CloseQuietly(folderFd);
    CloseQuietly(listingFd);
  }

  // The run's next entry of the area's listing: as Take() says.
  bool TakeEntry(const char* host_name, struct stat* info) {
    for (size_t i = at, looked = 0; i < entries.size() && looked < kLookAhead; ++i) {
      const Entry& entry = entries[i];
      if (entry.host == nullptr) continue;  // the run looks for no such entry here
      if (entry.host != host_name) {
        ++looked;
        continue;
      }
      at = i + 1;
      if (!entry.settled) return false;
      *info = entry.info;
      return true;
    }
    return false;
  }
};

struct ReadAheadPool::Plan {
  AreaPlan areas;
  explicit Plan(AreaPlan plan) : areas(std::move(plan)) {}
  ~Plan() {
    CloseQuietly(areas.pointerFd);
    CloseQuietly(areas.parentFd);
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

size_t ReadAheadPool::ThreadsForTheDisk() {
  const size_t cores = Cores();
  if (cores <= 2) return 0;
  return std::min<size_t>(cores - 1, 10) - DefaultThreads();
}

ReadAheadPool::ReadAheadPool(size_t threads, size_t descriptors, bool probe, size_t for_the_disk)
    : shared_(std::make_shared<Shared>()) {
  shared_->descriptors.store(static_cast<int>(std::min<size_t>(descriptors, 1 << 20)));
  threads = std::clamp<size_t>(threads, 1, kMaxThreads);
  for_the_disk_ = std::min(for_the_disk, kMaxThreads - threads);
  shared_->forTheDisk = for_the_disk_;
  threads_.reserve(threads + for_the_disk_);
  spin_micros_ = threads > 1 ? kSpinMicros : 0;
  shared_->probe = probe;
}

ReadAheadPool::~ReadAheadPool() { Stop(); }

uint64_t ReadAheadPool::settled() const { return shared_->settled.load(); }
uint64_t ReadAheadPool::taken() const { return taken_; }

bool ReadAheadPool::StartThreads() {
  if (!threads_.empty() || stopped_) return !stopped_;
  // The run's thread takes every signal (break requests, job control); the threads block them
  // all from their start.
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
      const bool for_the_disk = i >= wanted - for_the_disk_;
      try {
        threads_.emplace_back([shared, for_the_disk] { shared->Work(for_the_disk); });
      } catch (...) {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        --shared_->running;
        throw;
      }
    }
  } catch (const std::system_error& error) {
    // The host has no more threads to give: settle with the ones there are, or not at all.
    SayNoThread(error.code().message(), threads_.size());
  } catch (const std::bad_alloc&) {
    SayNoThread("out of memory", threads_.size());
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (threads_.empty()) stopped_ = true;
  return !stopped_;
}

void ReadAheadPool::Begin(int listing_fd, int folder_fd, std::shared_ptr<const FolderNames> names) {
  if (!names || !StartThreads()) {
    CloseQuietly(listing_fd);
    CloseQuietly(folder_fd);
    return;
  }
  std::shared_ptr<Job> job = shared_->NewJob();
  job->listingFd = listing_fd;
  job->folderFd = folder_fd;
  job->names = std::move(names);
  job->lines.Reset(listing_fd, 0, PreadLines::Ends::kNotYetSeen, &job->cancelled);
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
  if (shared_->waitsOnDisk.load()) shared_->wakeForTheDisk.notify_all();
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
  if (Area* area = area_.get(); area != nullptr && area->seen.get() == names) {
    // A small listing prepared with its area: its entries were settled then.
    if (!area->entries.empty()) {
      if (!area->TakeEntry(host_name, info)) return false;
      ++taken_;
      return true;
    }
  }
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
  area_.reset();
  {
    std::lock_guard<std::mutex> lock(shared_->claimMutex);
    shared_->plan.reset();
    shared_->planEnd.store(-1);
  }
  // Under the lock the threads look at `stop` under, so that none misses the wake-up.
  { std::lock_guard<std::mutex> lock(shared_->mutex); }
  shared_->wake.notify_all();
  shared_->wakeForTheDisk.notify_all();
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
  // The areas prepared and not taken give back their descriptors now, when no thread is left
  // to touch them.
  if (all_ended) {
    for (size_t i = 0; i < kMostAreasAhead; ++i) shared_->ring[i].area.reset();
    garbage_.clear();
  }
}

void ReadAheadPool::Shared::Work(bool for_the_disk) {
  uint64_t seen = 0;
  std::condition_variable& woken = for_the_disk ? wakeForTheDisk : wake;
  // A smaller block than the run's: a thread's reading of a folder may take a few more calls.
  FolderReadBlock block(size_t{1} << 14);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!for_the_disk) idle.fetch_add(1);
      // Timed, so that a wake-up for more areas that came just before the wait is not lost.
      while (!(stop.load() || ((!for_the_disk || waitsOnDisk.load()) &&
                               ((current && generation != seen) || AreaWork())))) {
        woken.wait_for(lock, std::chrono::milliseconds(100));
      }
      if (!for_the_disk) {
        idle.fetch_sub(1);
        refillAsked.store(false);
      }
      if (stop.load()) break;
      // The listing the run is on comes first; the areas after it when it is all handed out.
      if (current && generation != seen) {
        job = current;
        seen = generation;
      }
    }
    if (job) {
      Settle(*job);
      continue;
    }
    std::shared_ptr<Area> area;
    std::shared_ptr<Area> before;
    {
      std::lock_guard<std::mutex> lock(claimMutex);
      area = ClaimArea(&before);
    }
    before.reset();  // freed and closed here, not on the run's thread
    if (!area) continue;
    // More areas to prepare: one more thread joins in.
    if (AreaWork() && idle.load() > 0) wake.notify_one();
    Prepare(*area, block);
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
        const bool watched = forTheDisk > 0 && !waitsOnDisk.load(std::memory_order_relaxed);
        const auto start = timed || watched ? std::chrono::steady_clock::now()
                                            : std::chrono::steady_clock::time_point{};
        if (descriptors.fetch_sub(1) > 0) state = SettleOne(job.folderFd, host, &slot.info);
        if (timed || watched) {
          const auto took = std::chrono::steady_clock::now() - start;
          if (timed && took > kCachedTime) slow = true;
          if (watched && took > kWaitOnDisk && !waitsOnDisk.exchange(true)) {
            // The files come from the disk: the threads kept for it join in from now on.
            { std::lock_guard<std::mutex> lock(mutex); }
            wakeForTheDisk.notify_all();
          }
        }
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

// ---------------------------------------------------------------------------------------------
// Areas ahead

void ReadAheadPool::SetAreasAhead(size_t areas) {
  shared_->areasAhead.store(std::min(areas, kMostAreasAhead));
}

void ReadAheadPool::PlanAreas(AreaPlan plan) {
  auto planned = std::make_shared<const Plan>(std::move(plan));
  if (shared_->areasAhead.load() == 0 || !planned->areas.drives || !planned->areas.parentNames ||
      !StartThreads()) {
    return;
  }
  Shared& shared = *shared_;
  std::shared_ptr<const Plan> before;
  {
    std::lock_guard<std::mutex> lock(shared.claimMutex);
    before = std::move(shared.plan);
    shared.plan = planned;
    shared.pointer.Reset(
        planned->areas.pointerFd, planned->areas.from,
        planned->areas.unixLines ? PreadLines::Ends::kUnix : PreadLines::Ends::kDos);
    shared.runLine.store(planned->areas.from);
    shared.planEnd.store(INT64_MAX);
    shared.lastPart = planned->areas.runPart;
    shared.planTaken.store(0);
  }
  // The plan before goes with the area the run is on, freed by a thread.
  if (before) garbage_.push_back(std::move(before));
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.refillAsked.store(true);
  }
  shared.wake.notify_one();
}

bool ReadAheadPool::EnterArea(std::string_view listing, int64_t next_line_at) {
  Shared& shared = *shared_;
  if (area_) {
    // What the run let go of goes with the area it was on; the area itself stays in its slot
    // until a thread claims the slot again.
    for (std::shared_ptr<const void>& done : garbage_) area_->garbage.push_back(std::move(done));
    garbage_.clear();
    area_.reset();
  }
  const size_t size = shared.areasAhead.load();
  uint64_t number = shared.runArea.load(std::memory_order_relaxed);
  // Areas the run has passed are passed over; its own is taken when it is ready. The run's
  // number stays on the area it takes until it comes to the next, so that its slot is not
  // claimed again while the run is on it.
  for (;; ++number) {
    Shared::AreaSlot& slot = shared.SlotOf(number);
    uint64_t tag = slot.tag.load(std::memory_order_acquire);
    if (tag >> 2 != number + 1) break;  // not claimed yet
    Area& area = *slot.area;
    if (area.lineEnd > next_line_at) break;  // after the run's line
    if ((tag & 3) == kClaimed) {
      if (slot.tag.compare_exchange_strong(tag, Tag(number, kLeft), std::memory_order_acq_rel)) {
        // Being prepared still: the run does it itself, and the thread lets it go.
        area.cancelled.store(true);
        continue;
      }
      // Else ready just now: `tag` holds what the thread made of it.
    }
    if ((tag & 3) != kSettled) continue;
    slot.tag.store(Tag(number, kLeft), std::memory_order_relaxed);
    shared.areaBytes.fetch_sub(static_cast<int64_t>(area.bytes));
    if (area.lineEnd == next_line_at && area.listing == listing) {
      area_ = slot.area;
      break;
    }
  }
  shared.runLine.store(next_line_at);
  shared.runArea.store(number, std::memory_order_release);
  if (next_line_at > shared.planEnd.load()) return false;
  // Once half the areas ahead are taken, a sleeping thread is woken to prepare more.
  if (shared.idle.load() > 0 && shared.nextArea.load() <= number + size / 2 && shared.AreaWork() &&
      !shared.refillAsked.exchange(true)) {
    { std::lock_guard<std::mutex> lock(shared.mutex); }
    shared.wake.notify_one();
  }
  return true;
}

bool ReadAheadPool::TakeFolder(const std::string& folder, int* fd,
                               std::shared_ptr<FolderNames>* names, FolderStatus* status) {
  Area* area = area_.get();
  if (area == nullptr || area->folderFd < 0 || !area->names || area->folder != folder) {
    return false;
  }
  *fd = area->folderFd;
  area->folderFd = -1;
  *names = std::move(area->names);
  *status = area->folderStatus;
  ++areas_taken_;
  return true;
}

void ReadAheadPool::LetGo(std::shared_ptr<const FolderNames> names) {
  garbage_.push_back(std::move(names));
}

int ReadAheadPool::TakeListing(const FolderNames* names, const char* host_name, struct stat* info) {
  Area* area = area_.get();
  if (area == nullptr || area->listingFd < 0 || area->seen.get() != names ||
      area->listingHost != host_name) {
    return -1;
  }
  *info = area->listingInfo;
  const int fd = area->listingFd;
  area->listingFd = -1;
  return fd;
}

uint64_t ReadAheadPool::areas_planned() const { return shared_->planTaken.load(); }

bool ReadAheadPool::Shared::AreaWork() const {
  return planEnd.load() == INT64_MAX && nextArea.load() < runArea.load() + areasAhead.load() &&
         areaBytes.load() < static_cast<int64_t>(kAreaBytes);
}

std::shared_ptr<ReadAheadPool::Area> ReadAheadPool::Shared::ClaimArea(
    std::shared_ptr<Area>* before) {
  if (!plan || !AreaWork()) return nullptr;
  const AreaPlan& planned = plan->areas;
  std::string line;
  for (;;) {
    const int64_t start = pointer.position();
    if (!pointer.Next(&line)) {
      planEnd.store(pointer.position());
      return nullptr;
    }
    if (!line.empty() && (line[0] == ';' || line[0] == '!')) continue;  // the run skips it too
    // Lines the run has read already are passed over.
    if (pointer.position() <= runLine.load()) continue;
    // The listing as the run takes it from the line: the bytes before its first blank. A line
    // the areas are not prepared for ends them: the run plans anew when it comes to it.
    const size_t blank = line.find(' ');
    DosPath dos;
    const std::string_view listing(line.data(), blank == std::string::npos ? 0 : blank);
    const size_t depth = planned.parentParts.size();
    if (listing.empty() || ParseDosName(*planned.drives, listing, &dos) != DosPathStatus::kOk ||
        dos.drive != planned.drive || dos.namesFolder || dos.parts.size() != depth + 2 ||
        !std::equal(planned.parentParts.begin(), planned.parentParts.end(), dos.parts.begin()) ||
        DosDeviceOf(dos.parts[depth + 1]) != DosDevice::kNone) {
      planEnd.store(start);
      return nullptr;
    }
    // An area in the folder of the one before it: the run keeps that folder already, and its
    // listing is opened in the names the run holds, not in a reading of the threads'.
    if (dos.parts[depth] == lastPart) continue;
    lastPart = dos.parts[depth];
    planTaken.fetch_add(1);
    auto area = std::make_shared<Area>();
    area->plan = plan;
    area->number = nextArea.load();
    area->listing.assign(listing);
    area->lineEnd = pointer.position();
    area->areaPart = std::move(dos.parts[depth]);
    area->listingPart = std::move(dos.parts[depth + 1]);
    AreaSlot& slot = SlotOf(area->number);
    *before = std::move(slot.area);
    slot.area = area;
    slot.tag.store(Tag(area->number, kClaimed), std::memory_order_release);
    nextArea.store(area->number + 1);
    return area;
  }
}

void ReadAheadPool::Shared::Prepare(Area& area, FolderReadBlock& block) {
  const AreaPlan& planned = area.plan->areas;
  int64_t reserved = 0;
  // The area's folder, by the names the run's index holds of the folder above it.
  const char* host = planned.parentNames->Find(area.areaPart);
  int fd = -1;
  struct stat info;
  if (host != nullptr) {
    do {
      fd = ::openat(planned.parentFd, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && ::fstat(fd, &info) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0 && info.st_size > kLargestFolder) {
    // A large folder is only brought into the host's cache, and its listing with it: the run
    // reads both itself, from memory, and holds the only copy of the names. On a machine of
    // few cores not even that: the reading would take the run's own core time.
    if (!probe) WarmLargeFolder(fd, area.listingPart, block);
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    // Its share of the memory, reckoned before the names are read, so that other threads
    // take up no more areas meanwhile.
    reserved = 2 * static_cast<int64_t>(info.st_size) + 4096;
    areaBytes.fetch_add(reserved);
    auto names = std::make_shared<FolderNames>();
    if (names->ReadFrom(fd, block) != 0) {
      ::close(fd);
      fd = -1;
    } else {
      area.folder = JoinHost(planned.parentFolder, host);
      area.folderFd = fd;
      area.folderStatus = FolderStatus::Of(info);
      area.names = names;
      area.seen = names;
      // Its listing, opened as the run opens it.
      if (const char* listing = names->Find(area.listingPart); listing != nullptr) {
        int listing_fd;
        do {
          listing_fd = ::openat(fd, listing, kOpenFlags);
        } while (listing_fd < 0 && errno == EINTR);
        if (listing_fd >= 0 &&
            (::fstat(listing_fd, &area.listingInfo) != 0 || !S_ISREG(area.listingInfo.st_mode))) {
          ::close(listing_fd);
          listing_fd = -1;
        }
        if (listing_fd >= 0) {
          area.listingHost = listing;
          area.listingFd = listing_fd;
        }
      }
    }
  }
  if (area.listingFd >= 0) {
    if (area.listingInfo.st_size < kSmallListing) {
      // A small listing: its entries are settled now, in its order.
      PreadLines lines;
      lines.Reset(area.listingFd, 0, PreadLines::Ends::kNotYetSeen, &area.cancelled);
      std::string line;
      const char* host = nullptr;
      while (NextEntry(lines, line, *area.names, &host)) {
        Area::Entry& entry = area.entries.emplace_back();
        entry.host = host;
        entry.settled = false;
        if (host != nullptr && !area.cancelled.load(std::memory_order_relaxed)) {
          if (descriptors.fetch_sub(1) > 0) {
            entry.settled = SettleOne(area.folderFd, host, &entry.info) == kSettled;
          }
          descriptors.fetch_add(1);
          if (entry.settled) settled.fetch_add(1, std::memory_order_relaxed);
        }
      }
    } else {
      // A long one is settled as the run reads it; its first blocks are asked for now.
      ::posix_fadvise(area.listingFd, 0, kListingStart, POSIX_FADV_WILLNEED);
    }
  }
  if (area.names) {
    area.bytes = area.names->bytes() + area.entries.capacity() * sizeof(Area::Entry);
  }
  // Ready, unless the run came to it first.
  areaBytes.fetch_add(static_cast<int64_t>(area.bytes) - reserved);
  uint64_t claimed = Tag(area.number, kClaimed);
  if (!SlotOf(area.number)
           .tag.compare_exchange_strong(claimed, Tag(area.number, kSettled),
                                        std::memory_order_acq_rel)) {
    areaBytes.fetch_sub(static_cast<int64_t>(area.bytes));
  }
}

}  // namespace korvantx::host
