#include "host/linux/files/read_ahead_handover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "host/linux/calls/retry.h"
#include "host/linux/names/resolution.h"
#include "host/linux/names/search.h"

namespace korvantx::host {

namespace {

HostStatus Failure(int err) { return HostStatus{err, false}; }

// A descriptor of the threads' own for `fd` (its read position and flags aside, the same open
// file), holding one unit of the budget; an invalid one when the budget or the system has none.
UniqueFd OwnCopy(int fd, DescriptorBudget& budget) {
  if (fd < 0 || !budget.Take()) return UniqueFd();
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) budget.Give();
  return copy;
}

// The drive table as a parse of a DOS path needs it, copied once for the read-ahead's threads:
// it stays as the run's, which never changes during a run.
class FixedDrives final : public DriveView {
 public:
  explicit FixedDrives(const NameResolver::Drives& drives) : drives_(drives) {}
  bool DriveExists(char drive) const override { return drives_.DriveExists(drive); }
  char CurrentDrive() const override { return drives_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return drives_.CurrentDirectory(drive, dir);
  }

 private:
  const NameResolver::Drives drives_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The run's hints

void ReadAheadHandover::TakeSetting(const std::optional<std::string>& value) {
  if (!value) return;
  if (!value->empty() && value->size() <= 2 &&
      value->find_first_not_of("0123456789") == std::string::npos &&
      std::stoul(*value) <= ReadAheadPool::kMaxThreads) {
    read_ahead_threads_ = std::stoul(*value);
    read_ahead_chosen_ = true;
    return;
  }
  std::string shown;
  for (const char c : value->substr(0, 40)) {
    shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  }
  setting_warning_ = "korvantx: KORVANTX_READ_AHEAD=\"" + shown + "\" is not a number from 0 to " +
                     std::to_string(ReadAheadPool::kMaxThreads) + "; the default is used";
}

void ReadAheadHandover::ReadAhead(int handle, const FoundEntry* status,
                                  std::string_view dos_folder) {
  if (read_ahead_threads_ == 0 || read_ahead_stopped_ || rest_left_ > 0) return;
  // A short listing names a few dozen files: handing it over costs the run more (a thread
  // woken, descriptors made and given back) than it saves.
  constexpr int64_t kMinListingBytes = 8192;
  // Only a regular file's opening learns its status.
  if (status == nullptr || status->size < kMinListingBytes) return;
  const int real = RealHandle(handle);
  if (real < 0) return;
  DirectoryIndex::Listing* listing = EntriesFolder(dos_folder);
  if (listing == nullptr || !MakeReadAhead()) return;
  // The threads read the listing with pread and open the entries relative to the folder, on
  // descriptors of their own, so the run's read position and its handles stay the run's.
  UniqueFd own_listing = OwnCopy(real, *budget_);
  UniqueFd own_folder = OwnCopy(DirectoryIndex::Descriptor(*listing), *budget_);
  if (!own_listing.valid() || !own_folder.valid()) {
    if (own_listing.valid()) budget_->Give();
    if (own_folder.valid()) budget_->Give();
    return;
  }
  read_ahead_->Begin(std::move(own_listing), std::move(own_folder),
                     DirectoryIndex::SharedNamesOf(*listing));
}

DirectoryIndex::Listing* ReadAheadHandover::EntriesFolder(std::string_view dos_folder) {
  DosPath dos;
  if (ParseDosPath(names_, dos_folder, &dos) != DosPathStatus::kOk) return nullptr;
  DirectoryIndex& index = names_.index();
  index.BeginWalk();
  // The folders of a listing just opened are kept in the index: this walk reads nothing.
  std::string folder;
  size_t walked = 0;
  if (names_.ResolveFolders(dos, &folder, &walked) != 0) return nullptr;
  if (!dos.Name().empty()) {
    // The last part is a folder too, matched as the entries' path will match it.
    std::string name;
    if (index.Match(folder, dos.Name(), &name) != 0) return nullptr;
    folder = JoinHost(folder, name);
  }
  // The entries' folder, read now rather than at the first entry: the threads look the
  // entries up in the very names the run matches them in.
  int err = 0;
  return index.Get(folder, &err);
}

bool ReadAheadHandover::MakeReadAhead() {
  if (read_ahead_) return true;
  // Threads for a cold disk only where the number was not asked for.
  const size_t for_the_disk = read_ahead_chosen_ ? 0 : ReadAheadPool::ThreadsForTheDisk();
  read_ahead_ = std::make_unique<ReadAheadPool>(read_ahead_threads_, budget_, for_the_disk);
  names_.index().SetPrepared(read_ahead_.get());
  return true;
}

void ReadAheadHandover::ReadAheadAreas(const FileSystem::AreaHint& hint) {
  if (read_ahead_threads_ == 0 || read_ahead_stopped_) return;
  bool rested = false;
  if (Resting(&rested)) return;
  if (read_ahead_ && read_ahead_->EnterArea(hint.listing, hint.nextLineAt)) return;
  if (PassOverPlan(rested)) return;
  // Planned from here: the folder that holds this area's folder, as the index keeps it.
  DosPath dos;
  if (ParseDosName(names_, hint.listing, &dos) != DosPathStatus::kOk || dos.namesFolder ||
      dos.FolderCount() == 0) {
    return;
  }
  PlanAreas(hint, dos, rested);
}

bool ReadAheadHandover::Resting(bool* rested) {
  if (!read_ahead_) return false;
  if (rest_left_ == 0) return SendToRest();
  // Resting: the threads sleep, and the run goes as it goes without them.
  if (--rest_left_ > 0) return true;
  *rested = true;
  return false;
}

bool ReadAheadHandover::SendToRest() {
  // Threads that have helped with none of the last areas rest: where they cannot help
  // (listings that name their files through other folders, say) they would only share the
  // process with the run. They are not ended: the areas after those may be ones they can
  // prepare (the first areas of a run may also pass before they are under way), so after
  // their rest they are handed work again, and a rest that proves barren again is followed
  // by a longer one.
  // Right after a rest, one area that was ready and of which the run took nothing is
  // enough: the threads have shown they cannot help here yet.
  const uint64_t help = read_ahead_->taken() + read_ahead_->areas_taken();
  const uint64_t untaken = read_ahead_->areas_untaken();
  const bool in_vain = untaken != untaken_before_ && rest_length_ > kBarrenAreas;
  untaken_before_ = untaken;
  const bool barren = help == help_before_;
  help_before_ = help;
  if (!barren) {
    barren_areas_ = 0;
    rest_length_ = kBarrenAreas;
    return false;
  }
  if (++barren_areas_ < kBarrenAreas && !in_vain) return false;
  read_ahead_->Pause();
  barren_areas_ = 0;
  rest_left_ = rest_length_;
  rest_length_ = std::min(2 * rest_length_, kLongestRest);
  return true;
}

bool ReadAheadHandover::PassOverPlan(bool rested) {
  // A plan that found no area to prepare is not made again at once: in a pointer file whose
  // areas lie in folders of their own, or all in one, planning at every area would only cost.
  if (read_ahead_ && !rested && areas_planned_before_ && read_ahead_->areas_planned() == 0) {
    if (++barren_hints_ < kBarrenHints) return true;
  }
  barren_hints_ = 0;
  return false;
}

void ReadAheadHandover::PlanAreas(const FileSystem::AreaHint& hint, const DosPath& dos,
                                  bool rested) {
  std::string folder;
  DirectoryIndex::Listing* parent = nullptr;
  if (!names_.ResolveKeptFolders(dos, dos.FolderCount() - 1, &folder, &parent) ||
      DirectoryIndex::Descriptor(*parent) < 0 || !MakeReadAhead()) {
    return;
  }
  if (!drives_view_) drives_view_ = std::make_shared<const FixedDrives>(names_.drives());
  ReadAheadPool::AreaPlan plan;
  plan.pointer = OwnCopy(RealHandle(hint.pointerHandle), *budget_);
  plan.parent = OwnCopy(DirectoryIndex::Descriptor(*parent), *budget_);
  if (!plan.pointer.valid() || !plan.parent.valid()) {
    if (plan.pointer.valid()) budget_->Give();
    if (plan.parent.valid()) budget_->Give();
    return;
  }
  plan.from = hint.nextLineAt;
  plan.unixLines = hint.unixLines;
  plan.drives = drives_view_;
  plan.drive = dos.drive;
  plan.parentParts.assign(dos.parts.begin(),
                          dos.parts.begin() + static_cast<std::ptrdiff_t>(dos.FolderCount() - 1));
  plan.parentFolder = std::move(folder);
  plan.parentNames = DirectoryIndex::SharedNamesOf(*parent);
  plan.runPart = dos.parts[dos.FolderCount() - 1];
  plan.probe = rested;
  read_ahead_->PlanAreas(std::move(plan));
  areas_planned_before_ = true;
}

void ReadAheadHandover::End() {
  read_ahead_stopped_ = true;
  names_.index().SetPrepared(nullptr);
  if (read_ahead_) read_ahead_->Stop();
}

// ---------------------------------------------------------------------------------------------
// What the threads settled, handed to the run

bool ReadAheadHandover::TakeSettled(const DirectoryIndex::Listing& listing,
                                    std::string_view dos_name, OpenedFile* out) {
  // Settled ahead: the threads' status stands for the open, the status and the close, when
  // it is of this listing line's entry by this name in this reading of the folder.
  int slot = 0;
  while (slot < kSettledSlots && settled_[slot].used) ++slot;
  const char* host_name = nullptr;
  struct stat info;
  if (slot == kSettledSlots || !read_ahead_->Take(DirectoryIndex::NamesOf(listing), dos_name,
                                                  entry_line_, &host_name, &info)) {
    return false;
  }
  SettledFile& file = settled_[slot];
  file.used = true;
  file.fd.Reset();
  file.path.assign(DirectoryIndex::FolderOf(listing));
  if (file.path.empty() || file.path.back() != '/') file.path.push_back('/');
  file.path.append(host_name);
  *out = OpenedFile{};
  out->statusKnown = EntryFromStatus(info, host_name, 0xFF, &out->status);
  out->handle = kSettledBase + slot;
  return true;
}

int ReadAheadHandover::OpenSettled(int handle) {
  SettledFile& file = settled_[handle - kSettledBase];
  if (!file.used) {
    errno = EBADF;
    return -1;
  }
  if (!file.fd.valid()) {
    file.fd.Reset(RetryOnEintr(
        [&] { return ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
  }
  return file.fd.get();
}

HostStatus ReadAheadHandover::CloseSettled(int handle) {
  SettledFile& file = settled_[handle - kSettledBase];
  if (!file.used) return Failure(EBADF);
  file.used = false;
  // Closed here rather than by the descriptor's owner, so a failure of the close is reported.
  const int fd = file.fd.Release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Failure(errno);
  return {};
}

bool ReadAheadHandover::TakeListing(const DirectoryIndex::Listing& listing, const char* host_name,
                                    OpenedFile* out) {
  // The listing of an area prepared ahead: opened by a thread, the same file by the same
  // host name.
  struct stat opened;
  std::string bytes;
  UniqueFd taken =
      read_ahead_->TakeListing(DirectoryIndex::NamesOf(listing), host_name, &opened, &bytes);
  if (!taken.valid()) return false;
  // The run's handle until it closes it; then it goes back to the threads (LetGoListing).
  const int fd = taken.Release();
  *out = OpenedFile{};
  out->statusKnown = EntryFromStatus(opened, host_name, 0xFF, &out->status);
  out->handle = fd;
  // Its first reads come from what the thread read, the rest from the file (none when the
  // thread read it whole: a small listing is read as it was then); its close is the threads'
  // too.
  read_first_.handle = fd;
  read_first_.bytes.swap(bytes);
  read_first_.at = 0;
  read_first_.whole =
      opened.st_size >= 0 && read_first_.bytes.size() == static_cast<size_t>(opened.st_size);
  return true;
}

HostStatus ReadAheadHandover::ReadListing(void* buf, size_t n, size_t* got) {
  // What the thread read first (when it read it), then on from the file, after it (the
  // descriptor's position stays at the start); nothing more when it read the whole file.
  if (read_first_.at < read_first_.bytes.size()) {
    *got = read_first_.bytes.copy(static_cast<char*>(buf), n, read_first_.at);
  } else if (read_first_.whole) {
    *got = 0;
  } else {
    const ssize_t r = RetryOnEintr(
        [&] { return ::pread(read_first_.handle, buf, n, static_cast<off_t>(read_first_.at)); });
    if (r < 0) {
      *got = 0;
      return Failure(errno);
    }
    *got = static_cast<size_t>(r);
  }
  read_first_.at += *got;
  return {};
}

bool ReadAheadHandover::LetGoListing(int handle) {
  read_first_ = ReadFirst{};
  if (read_ahead_ == nullptr) return false;
  read_ahead_->LetGoListing(UniqueFd(handle));
  return true;
}

}  // namespace korvantx::host
