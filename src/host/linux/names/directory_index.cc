#include "host/linux/names/directory_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "host/linux/calls/host_calls.h"
#include "host/linux/calls/retry.h"

namespace korvantx::host {

struct DirectoryIndex::Listing {
  std::string folder;
  BudgetFd fd;  // the folder, opened O_DIRECTORY, for openat
  // Shared with the read-ahead threads, which look names up in it beside the run: a name added
  // while they hold it goes into a copy.
  std::shared_ptr<FolderNames> names = std::make_shared<FolderNames>();
  FolderStatus status;
  std::list<Listing*>::iterator recent;
  uint64_t walk = 0;     // the walk that used it last
  bool adopted = false;  // its names were read ahead of the run
};

DirectoryIndex::DirectoryIndex(size_t capacity, DescriptorBudget* budget)
    : capacity_(std::max<size_t>(capacity, 1)), budget_(budget) {}

DirectoryIndex::~DirectoryIndex() { CloseKeptDescriptors(); }

void DirectoryIndex::CloseKeptDescriptors() {
  for (auto& [folder, listing] : folders_) listing->fd.Reset();
}

int DirectoryIndex::Descriptor(const Listing& listing) { return listing.fd.get(); }

int DirectoryIndex::OpenIn(const Listing& listing, const char* name, int flags) {
  if (listing.fd.valid()) {
    return RetryOnEintr([&] { return Calls().OpenAt(listing.fd.get(), name, flags); });
  }
  std::string path = listing.folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return RetryOnEintr([&] { return Calls().Open(path.c_str(), flags); });
}

const char* DirectoryIndex::Find(const Listing& listing, std::string_view part) {
  return listing.names->Find(part);
}

const std::string& DirectoryIndex::FolderOf(const Listing& listing) { return listing.folder; }
const FolderNames* DirectoryIndex::NamesOf(const Listing& listing) { return listing.names.get(); }
std::shared_ptr<const FolderNames> DirectoryIndex::SharedNamesOf(const Listing& listing) {
  return listing.names;
}

void DirectoryIndex::MakeRoom(size_t incoming) {
  auto after = recent_.end();  // the oldest listing not looked at yet comes before it
  while (after != recent_.begin() &&
         (folders_.size() >= capacity_ || names_kept_ + incoming > kMaxKeptNames)) {
    auto at = std::prev(after);
    if ((*at)->walk == walk_) {  // the path being walked runs through it
      after = at;
      continue;
    }
    Forget(*at);
  }
}

void DirectoryIndex::Forget(Listing* listing) {
  ++generation_;
  names_kept_ -= listing->names->count();
  recent_.erase(listing->recent);
  if (listing->adopted && prepared_ != nullptr) {
    // Read beside the run: freed, and its descriptor closed, beside the run too.
    prepared_->LetGo(std::move(listing->names), std::move(listing->fd));
  } else {
    listing->fd.Reset();
  }
  folders_.erase(listing->folder);
}

DirectoryIndex::Listing* DirectoryIndex::Kept(const std::string& folder) {
  auto found = folders_.find(folder);
  return found == folders_.end() ? nullptr : found->second.get();
}

DirectoryIndex::Listing* DirectoryIndex::Get(const std::string& folder, int* err) {
  return Get(folder, err, false);
}

DirectoryIndex::Listing* DirectoryIndex::Get(const std::string& folder, int* err, bool fresh) {
  auto found = folders_.find(folder);
  if (found != folders_.end()) {
    Listing* listing = found->second.get();
    recent_.splice(recent_.begin(), recent_, listing->recent);
    listing->walk = walk_;
    return listing;
  }

  auto listing = std::make_unique<Listing>();
  listing->folder = folder;
  if (!fresh && prepared_ != nullptr &&
      prepared_->TakeFolder(folder, &listing->fd, &listing->names, &listing->status)) {
    // Read beside the run a little earlier: taken as the run's own reading, its descriptor with
    // the unit of the budget it holds. A name it does not hold is looked for again as in any
    // kept listing (its status is compared first).
    ++adopted_;
    listing->adopted = true;
  } else {
    UniqueFd fd(RetryOnEintr([&] {
      return Calls().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    }));
    if (!fd.valid()) {
      *err = errno;
      return nullptr;
    }
    ++reads_;
    // The status first: a change made while the names are read shows as a change later.
    struct stat info;
    if (Calls().Status(fd.get(), &info) == 0) listing->status = FolderStatus::Of(info);
    if (const int failed = listing->names->ReadFrom(fd.get(), read_block_); failed != 0) {
      *err = failed;
      return nullptr;
    }
    // The descriptor stays for openat only while the budget has one for it.
    if (budget_ == nullptr || budget_->Take()) {
      listing->fd = BudgetFd(std::move(fd), budget_);
    } else {
      fd.Reset();
    }
  }

  const size_t count = listing->names->count();
  MakeRoom(count);
  names_kept_ += count;
  Listing* kept = listing.get();
  recent_.push_front(kept);
  kept->recent = recent_.begin();
  kept->walk = walk_;
  folders_.emplace(folder, std::move(listing));
  return kept;
}

DirectoryIndex::Listing* DirectoryIndex::Reread(Listing* listing, int* err) {
  const std::string folder = listing->folder;
  Forget(listing);
  return Get(folder, err, true);
}

DirectoryIndex::Listing* DirectoryIndex::Recheck(Listing* listing, int* err) {
  // The status of the folder the names were read from: one call on its kept descriptor, which
  // the names are opened through, else by its path.
  struct stat info;
  const int status = listing->fd.valid() ? Calls().Status(listing->fd.get(), &info)
                                         : ::stat(listing->folder.c_str(), &info);
  if (status == 0 && FolderStatus::Of(info) == listing->status) return listing;
  return Reread(listing, err);
}

int DirectoryIndex::Match(const std::string& folder, std::string_view part, std::string* name) {
  int err = 0;
  const size_t reads = reads_;
  Listing* listing = Get(folder, &err);
  for (;;) {
    if (listing == nullptr) return err;
    if (const char* found = Find(*listing, part)) {
      name->assign(found);
      return 0;
    }
    if (reads_ != reads) return kNoEntry;  // read just now: it is not there
    listing = Recheck(listing, &err);
    if (reads_ == reads) return kNoEntry;  // unchanged since it was read
  }
}

int DirectoryIndex::List(const std::string& folder, std::vector<std::string>* names) {
  int err = 0;
  const size_t reads = reads_;
  Listing* listing = Get(folder, &err);
  if (listing != nullptr && reads_ == reads) listing = Recheck(listing, &err);
  if (listing == nullptr) return err;
  const std::vector<uint32_t>& sorted = listing->names->SortedOffsets();
  names->clear();
  names->reserve(sorted.size());
  for (uint32_t offset : sorted) names->emplace_back(listing->names->NameAt(offset));
  return 0;
}

int DirectoryIndex::CaseVariants(const std::string& folder, std::string_view part,
                                 std::vector<std::string>* names) {
  int err = 0;
  const size_t reads = reads_;
  Listing* listing = Get(folder, &err);
  if (listing != nullptr && reads_ == reads) listing = Recheck(listing, &err);
  if (listing == nullptr) return err;
  listing->names->CaseVariants(part, names);
  return 0;
}

void DirectoryIndex::Add(const std::string& folder, std::string_view name) {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return;
  Listing& listing = *found->second;
  if (const char* kept = Find(listing, name); kept != nullptr && name == kept) return;
  if (listing.names.use_count() > 1) listing.names = std::make_shared<FolderNames>(*listing.names);
  listing.names->Add(name);
  ++names_kept_;
}

}  // namespace korvantx::host
