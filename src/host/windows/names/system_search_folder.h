// The Windows part of the directory search (dos_search.h): the folder of a search found as an
// opening finds it (WindowsNameResolver), its names looked up or listed by the system.
#ifndef KORVANTX_HOST_WINDOWS_NAMES_SYSTEM_SEARCH_FOLDER_H_
#define KORVANTX_HOST_WINDOWS_NAMES_SYSTEM_SEARCH_FOLDER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_path.h"
#include "host/dos_search.h"
#include "host/file_system.h"
#include "host/windows/calls/win32_calls.h"
#include "host/windows/names/windows_name_resolver.h"

namespace korvantx::host {

// The folder of the search under way: names matched by the system for a plain name, by the
// DOS rules over the whole folder for a pattern, since the system's wildcards differ from
// DOS's (and match short names too). Entries' facts are what the search of the folder finds
// (entry_facts.h). `names` and `calls` must outlive it.
class SystemSearchFolder final : public SearchFolder {
 public:
  SystemSearchFolder(const WindowsNameResolver& names, Win32Calls& calls)
      : names_(names), calls_(calls) {}

  bool Enter(const DosPath& path) override;
  bool IsFolder() override { return true; }
  FindStatus FindName(std::string_view name, uint16_t mask, FoundEntry* out) override;
  FindStatus List(std::vector<std::string>* names) override;
  bool Take(const std::string& name, uint16_t mask, FoundEntry* out) override;

 private:
  const WindowsNameResolver& names_;
  Win32Calls& calls_;
  // The host folder of the search under way and the entries of its listing by name.
  std::wstring folder_;
  std::map<std::string, FoundEntry> entries_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_NAMES_SYSTEM_SEARCH_FOLDER_H_
