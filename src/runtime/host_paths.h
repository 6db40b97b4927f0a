// What the run's reports on standard error may learn of the host's files: the host path that a
// DOS path stands for and the DOS path of a host path, what stands at a host path, the folders
// on a path whose names differ only in case, how a drive is mapped, and the DOS name rules and
// devices as the channel table applies them. None of it changes what the run does; it is asked
// only once a report is being written, through the file system the run uses.
#ifndef KORVANTX_RUNTIME_HOST_PATHS_H_
#define KORVANTX_RUNTIME_HOST_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

namespace korvantx {

// The host path that the DOS full path `dosPath` stands for: each part matched as an opening
// would match it, parts from the first one that matches nothing on as the DOS path spells them.
// "" when the file system has no host paths to show or the drive does not exist.
std::string HostPathOf(const std::string& dosPath);

// The DOS full path that names the file at `hostPath` (an absolute host path), through the
// mapped drive whose folder holds it, the deepest one: "C:\FILES\GAMES.LST" for
// /srv/bbs/files/games.lst while C: is /srv/bbs. "" when no mapped folder holds it, or the file
// system cannot say.
std::string DosPathOf(const std::string& hostPath);

// What stands at a host path that HostPathOf gave, the last part's own kind.
enum class HostEntryKind { kUnknown, kMissing, kFile, kFolder, kBrokenLink, kOther };
// kBrokenLink for a symbolic link whose target is missing, with the target it names in
// *linkTarget (when not null); a link to a file or folder is that file or folder. kUnknown when
// the file system cannot say.
HostEntryKind KindOf(const std::string& hostPath, std::string* linkTarget);

// Folders whose names differ only in case, met on the way to a DOS full path: of the folders on
// the way, the deepest whose DOS part matches more than one host folder.
struct FolderCaseTwins {
  std::string folder;              // the host folder that holds them
  std::string part;                // the DOS part that matches them all
  std::vector<std::string> names;  // their host names, in byte order
  std::string taken;               // the one the matching takes
};
// The case twins on the way to `dosPath`; no names when there are none, or the file system
// cannot say (a host that matches names itself ignoring case holds none).
FolderCaseTwins FolderCaseTwinsOf(const std::string& dosPath);

// Whether drive `drive` ("A" to "Z") is mapped onto a host folder.
bool DriveExists(char drive);
// How a drive is mapped, `drive` its letter in either case: "C: is /srv/bbs" or "D: is not
// mapped"; "" when the file system cannot say.
std::string DriveMappingOf(char drive);

// The DOS full path ("C:\BBS\FILES.FAR") of `name`, a name as the sysop wrote it, when it obeys
// the name rules of a file to open and its drive exists; "" otherwise.
std::string FullPathOfDosName(std::string_view name);
// Whether `name` obeys the name rules of a file to open, on a drive that exists.
bool IsDosFileName(std::string_view name);
// The DOS full path of `path` as the channel table completes a path (the drive and the current
// folder in front, "." and ".." resolved), without the name rules; "" when its drive does not
// exist or it goes above the root.
std::string FullPathOfDosPath(std::string_view path);

// Whether the name rules forbid the byte `c` in a part of a name: a byte below 20h, one of
// " + , : ; < = > [ ] |, or a wildcard.
bool IsForbiddenInDosName(char c);

// The DOS devices a file name may name, in any folder, with any extension, in any case.
enum class DeviceName { kNone, kNul, kCon };
// The device that `name`, the last part of a path, names.
DeviceName DeviceNameOf(std::string_view name);

// Whether the host's errno `err` says a disk quota is spent (never true on a host without
// quotas).
bool IsQuotaSpent(int err);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_HOST_PATHS_H_
