// The POSIX part of the directory search (dos_search.h): the folder of a search found by the
// walk of the name resolver, its names from the folder index, its entries by stat; and how a
// host entry's status becomes what a DOS directory search finds of it.
#ifndef KORVANTX_HOST_LINUX_NAMES_SEARCH_H_
#define KORVANTX_HOST_LINUX_NAMES_SEARCH_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_path.h"
#include "host/dos_search.h"
#include "host/file_system.h"

namespace korvantx::host {

class NameResolver;

// Fills *out from the status of the entry `name` when it matches `mask`, as a DOS search
// would: a regular file is 20h (and 01h when its owner may not write it), a folder 10h, a name
// beginning with "." hidden (02h); hidden and folder entries only when the mask asks for them;
// FIFOs, sockets and devices never.
bool EntryFromStatus(const struct stat& info, std::string_view name, uint16_t mask,
                     FoundEntry* out);

// The folder of the search under way, found through `names` as an opening finds it. A folder
// on the way that is found gone (renamed while its names were kept) is entered once more, its
// way read again, so the search sees what an open sees. `names` must outlive it.
class IndexedSearchFolder final : public SearchFolder {
 public:
  explicit IndexedSearchFolder(NameResolver& names) : names_(names) {}

  bool Enter(const DosPath& path) override;
  bool IsFolder() override;
  FindStatus FindName(std::string_view part, uint16_t mask, FoundEntry* out) override;
  FindStatus List(std::vector<std::string>* names) override;
  bool Take(const std::string& name, uint16_t mask, FoundEntry* out) override;

 private:
  // One walk to the folder of `path`.
  bool EnterOnce(const DosPath& path);
  // One look-up of `part` in the folder entered.
  FindStatus FindNameOnce(std::string_view part, uint16_t mask, FoundEntry* out);
  // The folder entered is no longer there at all.
  bool FolderGone() const;

  NameResolver& names_;
  // The host folder the search under way runs in.
  std::string folder_;
  // The path of the search under way, from Enter to the end of its FindFirst (DosSearch
  // keeps it that long).
  const DosPath* path_ = nullptr;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_SEARCH_H_
