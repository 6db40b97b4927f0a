// The DOS path: the one place where a name as a caller wrote it ("files/area7.lst", "C:..\X",
// "D:\SHARE\*.ZIP") becomes a drive and its parts, by the same rules for the channel table's
// full paths, the directory search and every platform's file system.
#ifndef KORVANTX_HOST_DOS_PATH_H_
#define KORVANTX_HOST_DOS_PATH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvantx::host {

// The longest DOS full path (the separator a folder's name may end in not counted).
inline constexpr size_t kMaxDosPathLength = 129;

// What a parse needs of the drive table.
class DriveView {
 public:
  virtual ~DriveView() = default;
  // A drive exists when it is mapped onto a host folder.
  virtual bool DriveExists(char drive) const = 0;
  // The current drive: the mapped drive whose folder holds the working directory.
  virtual char CurrentDrive() const = 0;
  // The drive's current directory in DOS form, upper-cased parts joined by "\", without the
  // drive and without a leading or trailing "\" ("" for the root). False when the drive does
  // not exist.
  virtual bool CurrentDirectory(char drive, std::string* dir) const = 0;
};

// A DOS path in its full form: the drive, the parts from the drive's root down (upper-cased,
// no "." or ".."), and how it ended.
struct DosPath {
  char drive = 0;  // 'A' to 'Z'
  std::vector<std::string> parts;
  // It ended in a way that names no file: a separator, ".", ".." or nothing after the drive.
  // The last of `parts`, if any, is then a folder too.
  bool namesFolder = true;
  // It ended in a separator: its full text keeps one "\" at the end, so a file there does not
  // open.
  bool endsInSeparator = false;

  // The last part when the path names one, else "".
  std::string_view Name() const;
  // How many of `parts` are folders on the way to Name().
  size_t FolderCount() const { return parts.size() - (namesFolder ? 0 : 1); }
  // "C:\BBS\FILES\AREA7.LST"; "C:\" for the root; "C:\BBS\" for one that ends in a separator.
  std::string Text() const;
  // "C:\BBS\FILES", the folders on the way to Name() ("C:" for the root).
  std::string FolderText() const;
};

// What a parse refuses.
enum class DosPathStatus {
  kOk,
  kNoDrive,    // the drive does not exist (or the byte before ":" is no letter)
  kBadName,    // a part breaks the name rules (ParseDosName only)
  kAboveRoot,  // ".." climbs above the root
  kTooLong,    // the full text is longer than kMaxDosPathLength (ParseDosName only)
};

// Makes the full form of a DOS path as a caller wrote it: the drive prefix (the byte before a
// ":" in second place, a letter or not) or the current drive, the drive's current directory
// in front of a relative path, a to z upper-cased, "/" and "\" both separators, a part "."
// dropped and ".." removing the part before it. Wildcards stay as they are written.
DosPathStatus ParseDosPath(const DriveView& drives, std::string_view text, DosPath* out);

// ParseDosPath for the name of a file to open, with the name rules on the parts the caller
// wrote (the current directory's parts are taken as they stand): no byte below 20h, none of
// " + , : ; < = > [ ] | * ?, at most one "." in a part, no part that begins with "." unless it
// is "." or "..", and a full text of at most kMaxDosPathLength characters. Checked in that
// order after the drive: kNoDrive, then kBadName, kAboveRoot, kTooLong.
DosPathStatus ParseDosName(const DriveView& drives, std::string_view text, DosPath* out);

// Whether `text` is a full path as DosPath::Text() makes it of a name that obeys the name
// rules ("C:\BBS\A.ZIP": a letter, ":\", parts of allowed bytes joined by single "\"), so that
// ParseDosName would give the same bytes back, for a drive that exists. The catalogue builder
// opens every listed file under such a name; this spares parsing it again.
bool IsFullDosPath(std::string_view text);

// The text of a full path before its last "\" ("C:\BBS" of "C:\BBS\A.ZIP", "C:" of "C:\A")
// and after it.
std::string_view FolderOfFullDosPath(std::string_view full);
std::string_view NameOfFullDosPath(std::string_view full);

// The DOS devices the program knows, by the last part of a path: NUL and CON, in any folder,
// with or without an extension, in any case. Other DOS device names are plain names.
enum class DosDevice { kNone, kNul, kCon };
DosDevice DosDeviceOf(std::string_view name);

// Whether a part holds the wildcards "*" or "?".
bool HasDosWildcards(std::string_view part);

// Whether the name rules forbid the byte `c` in a part of a name: a byte below 20h, one of
// " + , : ; < = > [ ] |, or a wildcard.
bool IsForbiddenInDosName(char c);

// Matches an upper-cased host name against a DOS wildcard part: "*" stands for any run of
// characters, "?" for exactly one, every other byte for itself. As on DOS, a pattern ending in
// ".*" also matches the name without any extension ("*.*" matches every name, "README.*"
// matches README), and one ending in "." matches only names without a ".".
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_DOS_PATH_H_
