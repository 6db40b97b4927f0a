// The directory search of the file information lookup, the same on every platform: the
// pattern is parsed as a DOS path, its folders found, and its last part matched by the DOS
// wildcard rules (dos_path.h) over the names of the folder. The host's part is small: find a
// folder, look one name up, list the names, take one entry's status (SearchFolder).
#ifndef KORVANTX_HOST_DOS_SEARCH_H_
#define KORVANTX_HOST_DOS_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_path.h"
#include "host/file_system.h"

namespace korvantx::host {

// One folder of a search on the host.
class SearchFolder {
 public:
  virtual ~SearchFolder() = default;
  // Finds the host folder that holds the last part of `path` (the folders of `path` from the
  // drive's root down). False when one of them is missing or is no folder.
  virtual bool Enter(const DosPath& path) = 0;
  // Whether the folder entered is there as a folder.
  virtual bool IsFolder() = 0;
  // The entry that a name without wildcards stands for, when it matches `mask`: kFound and
  // *out, kFileNotFound when there is none that matches, kPathNotFound when the folder is gone.
  virtual FindStatus FindName(std::string_view name, uint16_t mask, FoundEntry* out) = 0;
  // The names of the folder's entries ("." and ".." left out) in byte order: kFound, or the
  // status to report when the folder cannot be listed.
  virtual FindStatus List(std::vector<std::string>* names) = 0;
  // The entry `name` of the last List, when it matches `mask`.
  virtual bool Take(const std::string& name, uint16_t mask, FoundEntry* out) = 0;
};

// A search under way: FindNext goes on with the entries the last FindFirst matched.
class DosSearch {
 public:
  // Starts a new search for `pattern` (drive and folders optional, relative to the current
  // directory when it does not begin with "\"; wildcards in its last part only) with
  // attribute mask `mask`. A name without wildcards that names nothing gives kFileNotFound;
  // a wildcard search that matches nothing kNoMoreFiles, as DOS 3 and later report it; a
  // missing folder, a wildcard in a folder or a drive that does not exist kPathNotFound.
  FindStatus First(const DriveView& drives, SearchFolder& folder, std::string_view pattern,
                   uint16_t mask, FoundEntry* out);
  // The next entry of the search, in byte order of the names; kNoMoreFiles after the last.
  FindStatus Next(SearchFolder& folder, FoundEntry* out);

 private:
  std::vector<std::string> candidates_;
  size_t next_ = 0;
  uint16_t mask_ = 0;
};

// A file system whose directory search is the DosSearch above: FindFirst and FindNext, the
// same on every platform, over the folder of the search that the platform makes for itself.
class SearchingFileSystem : public FileSystem {
 public:
  FindStatus FindFirst(std::string_view dos_pattern, uint16_t mask, FoundEntry* out) final;
  FindStatus FindNext(FoundEntry* out) final;

 protected:
  // The platform's folder of the search, bound to this file system; made at the first search.
  virtual std::unique_ptr<SearchFolder> MakeSearchFolder() = 0;

 private:
  SearchFolder& Folder();

  std::unique_ptr<SearchFolder> folder_;
  DosSearch search_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_DOS_SEARCH_H_
