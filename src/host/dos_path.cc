#include "host/dos_path.h"

#include <array>
#include <cstdint>

#include "host/ascii.h"

namespace korvantx::host {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The bytes a part of a name may not hold, besides those below 20h and the wildcards.
constexpr bool ForbiddenByte(unsigned char c) {
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
    case '*':
    case '?':
      return true;
    default:
      return c < 0x20;
  }
}

// The same rule as a table: every listed file's full path is checked byte by byte.
constexpr auto kForbidden = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<size_t>(c)] = ForbiddenByte(static_cast<unsigned char>(c));
  }
  return table;
}();

// The name rules for the parts a caller wrote: no forbidden byte, at most one ".", and no part
// that begins with "." unless it is "." or "..".
bool NamePartsObeyRules(std::string_view rest) {
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == "." || part == "..") continue;
    if (part.front() == '.') return false;
    int dots = 0;
    for (char c : part) {
      if (kForbidden[static_cast<unsigned char>(c)]) return false;
      if (c == '.' && ++dots > 1) return false;
    }
  }
  return true;
}

// Adds the parts of `text` (separated by "\" or "/") to `parts`, upper-cased, dropping "." and
// letting ".." remove the part before it. Sets *names_folder when the text ends in a way that
// names nothing (a separator, ".", ".." or no text at all). False when ".." climbs above the
// root.
bool AddParts(std::string_view text, std::vector<std::string>* parts, bool* names_folder) {
  *names_folder = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
      *names_folder = true;
    } else if (part.empty() || part == ".") {
      *names_folder = true;
    } else {
      std::string& added = parts->emplace_back(part);
      for (char& c : added) c = UpperAscii(c);
      *names_folder = false;
    }
    start = end + 1;
  }
  return true;
}

// The drive a text names and the rest after it; 0 when the drive does not exist.
char DriveOf(const DriveView& drives, std::string_view text, std::string_view* rest) {
  char drive = 0;
  *rest = text;
  if (text.size() >= 2 && text[1] == ':') {
    // Whatever stands before the colon is the drive; one that is no letter is a drive that
    // does not exist.
    drive = UpperAscii(text[0]);
    *rest = text.substr(2);
  } else {
    drive = drives.CurrentDrive();
  }
  return drives.DriveExists(drive) ? drive : 0;
}

DosPathStatus Parse(const DriveView& drives, char drive, std::string_view rest, DosPath* out) {
  DosPath path;
  path.drive = drive;
  if (rest.empty() || !IsSeparator(rest[0])) {
    std::string current;
    if (!drives.CurrentDirectory(drive, &current)) return DosPathStatus::kNoDrive;
    bool ignored = false;
    if (!AddParts(current, &path.parts, &ignored)) return DosPathStatus::kAboveRoot;
  }
  if (!AddParts(rest, &path.parts, &path.namesFolder)) return DosPathStatus::kAboveRoot;
  path.endsInSeparator = !rest.empty() && IsSeparator(rest.back());
  *out = std::move(path);
  return DosPathStatus::kOk;
}

// What a byte after "C:\" may be in a full path that obeys the name rules, as a table: the
// check runs over every listed file's full path.
enum FullPathByte : uint8_t { kPartByte, kSeparatorByte, kDotByte, kRefusedByte };
constexpr auto kFullPathBytes = [] {
  std::array<FullPathByte, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    FullPathByte kind = kPartByte;
    if (b == '\\') {
      kind = kSeparatorByte;
    } else if (b == '.') {
      kind = kDotByte;
    } else if (b == '/' || (b >= 'a' && b <= 'z') || ForbiddenByte(b)) {
      kind = kRefusedByte;
    }
    table[static_cast<size_t>(c)] = kind;
  }
  return table;
}();

}  // namespace

std::string_view DosPath::Name() const {
  return namesFolder || parts.empty() ? std::string_view() : std::string_view(parts.back());
}

std::string DosPath::Text() const {
  std::string text{drive, ':', '\\'};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text.push_back('\\');
    text.append(parts[i]);
  }
  // Only the root may end in "\", but a name written with a separator at its end keeps it.
  if (!parts.empty() && endsInSeparator) text.push_back('\\');
  return text;
}

std::string DosPath::FolderText() const {
  std::string text{drive, ':'};
  for (size_t i = 0; i < FolderCount(); ++i) {
    text.push_back('\\');
    text.append(parts[i]);
  }
  return text;
}

DosPathStatus ParseDosPath(const DriveView& drives, std::string_view text, DosPath* out) {
  std::string_view rest;
  const char drive = DriveOf(drives, text, &rest);
  if (drive == 0) return DosPathStatus::kNoDrive;
  return Parse(drives, drive, rest, out);
}

DosPathStatus ParseDosName(const DriveView& drives, std::string_view text, DosPath* out) {
  std::string_view rest;
  const char drive = DriveOf(drives, text, &rest);
  if (drive == 0) return DosPathStatus::kNoDrive;
  if (!NamePartsObeyRules(rest)) return DosPathStatus::kBadName;
  DosPath path;
  const DosPathStatus status = Parse(drives, drive, rest, &path);
  if (status != DosPathStatus::kOk) return status;
  size_t length = 2;  // "C:"
  for (const std::string& part : path.parts) length += 1 + part.size();
  if (path.parts.empty()) length = 3;  // "C:\"
  if (length > kMaxDosPathLength) return DosPathStatus::kTooLong;
  *out = std::move(path);
  return DosPathStatus::kOk;
}

bool IsFullDosPath(std::string_view name) {
  if (name.size() < 4 || name.size() > kMaxDosPathLength) return false;
  if (name[0] < 'A' || name[0] > 'Z' || name[1] != ':' || name[2] != '\\') return false;
  const size_t n = name.size();
  size_t i = 3;
  for (;;) {
    // One part: its bytes up to the next separator.
    const size_t start = i;
    int dots = 0;
    for (; i < n; ++i) {
      const FullPathByte kind = kFullPathBytes[static_cast<unsigned char>(name[i])];
      if (kind == kPartByte) continue;
      if (kind != kDotByte) break;
      if (i == start || ++dots > 1) return false;
    }
    if (i == start) return false;  // an empty part, or one that begins refused
    if (i == n) return true;
    if (kFullPathBytes[static_cast<unsigned char>(name[i])] != kSeparatorByte) return false;
    ++i;
  }
}

std::string_view FolderOfFullDosPath(std::string_view full) {
  const size_t cut = full.rfind('\\');
  return cut == std::string_view::npos ? std::string_view() : full.substr(0, cut);
}

std::string_view NameOfFullDosPath(std::string_view full) {
  const size_t cut = full.rfind('\\');
  return cut == std::string_view::npos ? full : full.substr(cut + 1);
}

DosDevice DosDeviceOf(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  if (base.size() != 3) return DosDevice::kNone;
  const char upper[3] = {UpperAscii(base[0]), UpperAscii(base[1]), UpperAscii(base[2])};
  const std::string_view three(upper, 3);
  if (three == "NUL") return DosDevice::kNul;
  if (three == "CON") return DosDevice::kCon;
  return DosDevice::kNone;
}

bool HasDosWildcards(std::string_view part) {
  return part.find_first_of("*?") != std::string_view::npos;
}

bool IsForbiddenInDosName(char c) { return ForbiddenByte(static_cast<unsigned char>(c)); }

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
