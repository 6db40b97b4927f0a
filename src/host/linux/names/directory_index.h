// The folder index of the POSIX file system: which host entry a DOS name stands for.
#ifndef KORVANTX_HOST_LINUX_NAMES_DIRECTORY_INDEX_H_
#define KORVANTX_HOST_LINUX_NAMES_DIRECTORY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/names/folder_names.h"
#include "host/linux/names/prepared_folders.h"

namespace korvantx::host {

// The names in host folders, read once and kept for the run, each with an open descriptor of
// its folder so that names in it are opened relative to it (openat) instead of being walked
// from "/" every time.
//
// Bound: at most `capacity` folders and about kMaxKeptNames names in all. Reading one more
// drops the folders used least recently, but never one that the path being walked runs
// through (BeginWalk starts a walk), and never the folder just read: the biggest folder is
// always kept whole, so memory grows with the largest folder's names only, however many
// folders and entries the file base has. A listing's names lie in one block with a hash table
// of their upper-cased forms beside it (about 20 bytes a name besides the name itself).
//
// A name that is found costs no system call. A name that is not found, and every full listing,
// first compares the folder's status now (one stat) with its status when it was read (device,
// inode, size, modification and change time to the nanosecond) and reads it again when they
// differ; the clock plays no part, so a folder dated in the future costs nothing extra. The
// status is taken before the names are read, so a change while they are read shows later.
class DirectoryIndex {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  static constexpr size_t kMaxKeptNames = 16384;

  // A kept listing holds a descriptor of its folder while `budget` (when given) has one for it;
  // otherwise names in it are opened by the folder's path.
  explicit DirectoryIndex(size_t capacity = kDefaultCapacity, DescriptorBudget* budget = nullptr);
  ~DirectoryIndex();
  DirectoryIndex(const DirectoryIndex&) = delete;
  DirectoryIndex& operator=(const DirectoryIndex&) = delete;

  // Match() found no entry of that name in a folder that could be read.
  static constexpr int kNoEntry = -1;

  struct Listing;

  // Finds the entry of host folder `folder` that the DOS part `part` names (the entry spelt
  // exactly so, else the first in byte order whose upper-cased name is `part` upper-cased),
  // reading the folder unless it is kept already. Returns 0 and stores the host name in *name;
  // kNoEntry when no entry matches; otherwise the errno of reading the folder (ENOENT or
  // ENOTDIR when the folder itself is missing, EACCES when it may not be listed).
  int Match(const std::string& folder, std::string_view part, std::string* name);

  // Stores in *names the entries of `folder` (without "." and "..") in byte order, reading the
  // folder unless it is kept or reading it again when it changed. Returns 0 or the errno.
  int List(const std::string& folder, std::vector<std::string>* names);
  // The same for the names of `folder` that stand for DOS part `part` (its case variants),
  // without copying the others.
  int CaseVariants(const std::string& folder, std::string_view part,
                   std::vector<std::string>* names);

  // Adds a name just created in `folder` to its kept listing, so it is matched at once.
  // Nothing happens when the folder is not kept: its next reading will show the name.
  void Add(const std::string& folder, std::string_view name);

  // Starts the walk of a new path: the folders it touches from now on are not dropped until
  // the next walk begins.
  void BeginWalk() { ++walk_; }

  // The kept listing of `folder`, read now when it is not kept (or taken from the folders
  // read ahead, when they hold it); null with *err on failure. The pointer stays valid until
  // a folder is dropped (generation() changes then).
  Listing* Get(const std::string& folder, int* err);
  // The kept listing of `folder`, or null when it is not kept; reads nothing.
  Listing* Kept(const std::string& folder);
  // Where folders read ahead of the run come from; null for none.
  void SetPrepared(PreparedFolders* prepared) { prepared_ = prepared; }
  // The same listing, read again from the host now (the case of a name may have changed).
  Listing* Reread(Listing* listing, int* err);
  // The listing again, read anew when the folder's status changed since it was read.
  Listing* Recheck(Listing* listing, int* err);
  // The host name of `part` in `listing` by the matching rule, NUL-terminated, or null.
  // Valid until the listing changes.
  static const char* Find(const Listing& listing, std::string_view part);
  static const std::string& FolderOf(const Listing& listing);
  static int Descriptor(const Listing& listing);
  // Opens `name` in the listing's folder: relative to the folder's descriptor when one is
  // kept, else by the folder's path. The open's own result and errno.
  static int OpenIn(const Listing& listing, const char* name, int flags);

  // Closes every folder descriptor kept (the names stay kept), giving them back to the
  // budget: the system has no descriptor left for the run.
  void CloseKeptDescriptors();
  // The names of the listing as read: the same object as long as no name is added to it and
  // the folder is not read again, so a host name found in it is the same pointer every time.
  static const FolderNames* NamesOf(const Listing& listing);
  static std::shared_ptr<const FolderNames> SharedNamesOf(const Listing& listing);

  // Changes whenever a kept listing is dropped or replaced.
  uint64_t generation() const { return generation_; }

  // How many times a folder was read from the host (by the run, or ahead of it).
  size_t directory_reads() const { return reads_ + adopted_; }
  // How many folders are kept now.
  size_t capacity() const { return capacity_; }
  size_t cached_folders() const { return folders_.size(); }
  size_t kept_names() const { return names_kept_; }

 private:
  void Forget(Listing* listing);
  void MakeRoom(size_t incoming);
  // Get, reading the folder itself when `fresh` (the reading kept is to be replaced).
  Listing* Get(const std::string& folder, int* err, bool fresh);

  size_t capacity_;
  DescriptorBudget* budget_;
  size_t names_kept_ = 0;
  size_t reads_ = 0;    // readings of the run's own
  size_t adopted_ = 0;  // readings taken from `prepared_`
  PreparedFolders* prepared_ = nullptr;
  uint64_t walk_ = 1;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Listing>> folders_;
  std::list<Listing*> recent_;  // most recently used first
  FolderReadBlock read_block_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_DIRECTORY_INDEX_H_
