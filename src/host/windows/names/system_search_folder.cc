// The folder of a directory search on Windows (system_search_folder.h).
#include "host/windows/names/system_search_folder.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "host/windows/names/code_page.h"
#include "host/windows/names/entry_facts.h"
#include "host/windows/names/resolution.h"

namespace korvantx::host {

bool SystemSearchFolder::Enter(const DosPath& path) {
  folder_ = names_.FolderOf(path);
  const DWORD attributes = calls_.GetFileAttributesW(Win32Path(folder_).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FindStatus SystemSearchFolder::FindName(std::string_view name, uint16_t mask, FoundEntry* out) {
  WIN32_FIND_DATAW data;
  HANDLE find =
      calls_.FindFirstFileExW(Win32Path(JoinHost(folder_, WideFromDos(name))).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_PATH_NOT_FOUND ? FindStatus::kPathNotFound
                                                    : FindStatus::kFileNotFound;
  }
  const bool found = MatchEntry(calls_, folder_, data, mask, out);
  calls_.FindClose(find);
  return found ? FindStatus::kFound : FindStatus::kFileNotFound;
}

FindStatus SystemSearchFolder::List(std::vector<std::string>* names) {
  entries_.clear();
  names->clear();
  WIN32_FIND_DATAW data;
  HANDLE find = calls_.FindFirstFileExW(Win32Path(JoinHost(folder_, L"*")).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_PATH_NOT_FOUND ? FindStatus::kPathNotFound
                                                    : FindStatus::kNoMoreFiles;
  }
  do {
    FoundEntry entry;
    // Every attribute asked for here; Take applies the search's mask.
    if (MatchEntry(calls_, folder_, data, 0xFF, &entry)) {
      names->push_back(entry.name);
      entries_.emplace(entry.name, std::move(entry));
    }
  } while (calls_.FindNextFileW(find, &data));
  calls_.FindClose(find);
  std::sort(names->begin(), names->end());
  return FindStatus::kFound;
}

bool SystemSearchFolder::Take(const std::string& name, uint16_t mask, FoundEntry* out) {
  auto found = entries_.find(name);
  if (found == entries_.end()) return false;
  if ((found->second.attributes & 0x16 & ~mask) != 0) return false;
  *out = found->second;
  return true;
}

}  // namespace korvantx::host
