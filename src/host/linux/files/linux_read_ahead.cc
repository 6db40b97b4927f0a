// The Linux file system's read-ahead hooks (linux_file_system.h, read_ahead.h): the hints the
// run gives, turned into work for the pool of threads.
#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "host/linux/files/linux_file_system.h"
#include "host/linux/names/resolution.h"

namespace korvantx::host {

namespace {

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
  explicit FixedDrives(const DriveTable<PosixDrives>& drives) : drives_(drives) {}
  bool DriveExists(char drive) const override { return drives_.DriveExists(drive); }
  char CurrentDrive() const override { return drives_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return drives_.CurrentDirectory(drive, dir);
  }

 private:
  const DriveTable<PosixDrives> drives_;
};

}  // namespace

void LinuxFileSystem::ReadAhead(int handle, const FoundEntry* status, std::string_view dos_folder) {
  if (read_ahead_threads_ == 0 || read_ahead_stopped_ || rest_left_ > 0) return;
  // A short listing names a few dozen files: handing it over costs the run more (a thread
  // woken, descriptors made and given back) than it saves.
  constexpr int64_t kMinListingBytes = 8192;
  // Only a regular file's opening learns its status.
  if (status == nullptr || status->size < kMinListingBytes) return;
  const int real = RealHandle(handle);
  if (real < 0) return;
  DosPath dos;
  if (ParseDosPath(*this, dos_folder, &dos) != DosPathStatus::kOk) return;
  index_.BeginWalk();
  // The folders of a listing just opened are kept in the index: this walk reads nothing.
  std::string folder;
  size_t walked = 0;
  if (ResolveFolders(dos, &folder, &walked) != 0) return;
  if (!dos.Name().empty()) {
    // The last part is a folder too, matched as the entries' path will match it.
    std::string name;
    if (index_.Match(folder, dos.Name(), &name) != 0) return;
    folder = JoinHost(folder, name);
  }
  // The entries' folder, read now rather than at the first entry: the threads look the
  // entries up in the very names the run matches them in.
  int err = 0;
  DirectoryIndex::Listing* listing = index_.Get(folder, &err);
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

bool LinuxFileSystem::MakeReadAhead() {
  if (read_ahead_) return true;
  // Threads for a cold disk only where the number was not asked for.
  const size_t for_the_disk = read_ahead_chosen_ ? 0 : ReadAheadPool::ThreadsForTheDisk();
  read_ahead_ = std::make_unique<ReadAheadPool>(read_ahead_threads_, budget_, for_the_disk);
  index_.SetPrepared(read_ahead_.get());
  return true;
}

void LinuxFileSystem::ReadAheadAreas(const AreaHint& hint) {
  if (read_ahead_threads_ == 0 || read_ahead_stopped_) return;
  bool rested = false;
  if (read_ahead_ && rest_left_ > 0) {
    // Resting: the threads sleep, and the run goes as it goes without them.
    if (--rest_left_ > 0) return;
    rested = true;
  } else if (read_ahead_) {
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
    if (help != help_before_) {
      barren_areas_ = 0;
      rest_length_ = kBarrenAreas;
    } else if (++barren_areas_ >= kBarrenAreas || in_vain) {
      read_ahead_->Pause();
      barren_areas_ = 0;
      rest_left_ = rest_length_;
      rest_length_ = std::min(2 * rest_length_, kLongestRest);
      help_before_ = help;
      return;
    }
    help_before_ = help;
  }
  if (read_ahead_ && read_ahead_->EnterArea(hint.listing, hint.nextLineAt)) return;
  // A plan that found no area to prepare is not made again at once: in a pointer file whose
  // areas lie in folders of their own, or all in one, planning at every area would only cost.
  if (read_ahead_ && !rested && areas_planned_before_ && read_ahead_->areas_planned() == 0) {
    if (++barren_hints_ < kBarrenHints) return;
  }
  barren_hints_ = 0;
  // Planned from here: the folder that holds this area's folder, as the index keeps it.
  DosPath dos;
  if (ParseDosName(*this, hint.listing, &dos) != DosPathStatus::kOk || dos.namesFolder ||
      dos.FolderCount() == 0) {
    return;
  }
  std::string folder;
  DirectoryIndex::Listing* parent = nullptr;
  if (!ResolveKeptFolders(dos, dos.FolderCount() - 1, &folder, &parent) ||
      DirectoryIndex::Descriptor(*parent) < 0 || !MakeReadAhead()) {
    return;
  }
  if (!drives_view_) drives_view_ = std::make_shared<const FixedDrives>(drives_);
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

void LinuxFileSystem::EndReadAhead() {
  read_ahead_stopped_ = true;
  index_.SetPrepared(nullptr);
  if (read_ahead_) read_ahead_->Stop();
}

void LinuxFileSystem::StopReadAhead() { EndReadAhead(); }

}  // namespace korvantx::host
