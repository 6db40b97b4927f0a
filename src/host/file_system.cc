#include "host/file_system.h"

#include <cstdio>
#include <cstdlib>

#include "host/ascii.h"

namespace korvantx::host {

namespace {

FileSystem* current_files = nullptr;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Adds the parts of `text` (separated by "\" or "/") to `parts`, dropping "." and letting ".."
// remove the part before it. Sets *ends_empty when the text ends in a way that names nothing
// (a separator, ".", ".." or no text at all). False when ".." climbs above the root.
bool AddParts(std::string_view text, std::vector<std::string>* parts, bool* ends_empty) {
  *ends_empty = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string part;
    part.reserve(end - start);
    for (size_t i = start; i < end; ++i) part.push_back(UpperAscii(text[i]));
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
      *ends_empty = true;
    } else if (part.empty() || part == ".") {
      *ends_empty = true;
    } else {
      parts->push_back(std::move(part));
      *ends_empty = false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

FileSystem& Files() {
  if (current_files == nullptr) {
    std::fputs("korvantx: internal error: no file system set up before the first file access\n",
               stderr);
    std::abort();
  }
  return *current_files;
}

void SetFiles(FileSystem* fs) { current_files = fs; }

void StopReadAheadOfFiles() {
  if (current_files != nullptr) current_files->StopReadAhead();
}

bool ParseDosSearchPath(const FileSystem& fs, std::string_view path, DosSearchPath* out) {
  char drive = 0;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    drive = UpperAscii(path[0]);
    rest = path.substr(2);
  } else {
    drive = fs.CurrentDrive();
  }
  if (!fs.DriveExists(drive)) return false;

  std::vector<std::string> parts;
  bool ends_empty = true;
  if (rest.empty() || !IsSeparator(rest[0])) {
    std::string current;
    if (!fs.CurrentDirectory(drive, &current)) return false;
    bool ignored = false;
    if (!AddParts(current, &parts, &ignored)) return false;
  }
  if (!AddParts(rest, &parts, &ends_empty)) return false;

  out->drive = drive;
  out->name.clear();
  if (!ends_empty) {
    out->name = std::move(parts.back());
    parts.pop_back();
  }
  out->folders = std::move(parts);
  return true;
}

bool HasDosWildcards(std::string_view part) {
  return part.find_first_of("*?") != std::string_view::npos;
}

namespace {

// "*" any run, "?" exactly one character, anything else itself. Greedy with one backtrack
// point, so the work stays bounded by the product of the two lengths.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    if (GlobMatch(pattern, name)) return true;
    // No extension at all also satisfies ".*".
    return name.find('.') == std::string_view::npos &&
           GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  if (!pattern.empty() && pattern.back() == '.') {
    return name.find('.') == std::string_view::npos &&
           GlobMatch(pattern.substr(0, pattern.size() - 1), name);
  }
  return GlobMatch(pattern, name);
}

}  // namespace korvantx::host
