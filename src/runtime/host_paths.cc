// The host's paths for the run's reports, asked of the file system the run uses.
#include "runtime/host_paths.h"

#include <utility>

#include "host/ascii.h"
#include "host/dos_path.h"
#include "host/file_system.h"
#include "host/host_errno.h"

namespace korvantx {

// Passes the reports' questions on to host::Files() or to the host's DOS name rules and gives the
// answers in types of its own header, which needs no host header. No state is kept here between
// calls. A refused parse comes back as "" or false, so the caller does not learn the reason.
std::string HostPathOf(const std::string& dosPath) { return host::Files().HostPathOf(dosPath); }

std::string DosPathOf(const std::string& hostPath) { return host::Files().DosPathOf(hostPath); }

HostEntryKind KindOf(const std::string& hostPath, std::string* linkTarget) {
  using Kind = host::FileSystem::EntryKind;
  switch (host::Files().KindOf(hostPath, linkTarget)) {
    case Kind::kMissing:
      return HostEntryKind::kMissing;
    case Kind::kFile:
      return HostEntryKind::kFile;
    case Kind::kFolder:
      return HostEntryKind::kFolder;
    case Kind::kBrokenLink:
      return HostEntryKind::kBrokenLink;
    case Kind::kOther:
      return HostEntryKind::kOther;
    // A kind added to the host's enum later also ends here, until it gets a case of its own.
    case Kind::kUnknown:
    default:
      return HostEntryKind::kUnknown;
  }
}

FolderCaseTwins FolderCaseTwinsOf(const std::string& dosPath) {
  host::FileSystem::CaseTwins twins = host::Files().FolderCaseTwinsOf(dosPath);
  // Filled by position: folder, part and taken are all strings, so a swapped pair would still
  // compile.
  return FolderCaseTwins{std::move(twins.folder), std::move(twins.part), std::move(twins.names),
                         std::move(twins.taken)};
}

bool DriveExists(char drive) { return host::Files().DriveExists(drive); }

// 'c' is asked for as 'C', while '1' goes through as it is; DriveExists passes its letter on
// unchanged.
std::string DriveMappingOf(char drive) { return host::Files().DriveMappingOf(UpperAscii(drive)); }

std::string FullPathOfDosName(std::string_view name) {
  host::DosPath dos;
  if (host::ParseDosName(host::Files(), name, &dos) != host::DosPathStatus::kOk) return "";
  return dos.Text();
}

bool IsDosFileName(std::string_view name) {
  host::DosPath dos;
  // The same parse as in FullPathOfDosName, so both accept the same names.
  return host::ParseDosName(host::Files(), name, &dos) == host::DosPathStatus::kOk;
}

std::string FullPathOfDosPath(std::string_view path) {
  host::DosPath dos;
  // Without the name rules "A.B.C" in C:\BBS gives "C:\BBS\A.B.C", where FullPathOfDosName gives
  // "".
  if (host::ParseDosPath(host::Files(), path, &dos) != host::DosPathStatus::kOk) return "";
  return dos.Text();
}

bool IsForbiddenInDosName(char c) { return host::IsForbiddenInDosName(c); }

DeviceName DeviceNameOf(std::string_view name) {
  switch (host::DosDeviceOf(name)) {
    case host::DosDevice::kNul:
      return DeviceName::kNul;
    case host::DosDevice::kCon:
      return DeviceName::kCon;
    case host::DosDevice::kNone:
    default:
      return DeviceName::kNone;
  }
}

bool IsQuotaSpent(int err) { return err == host::kErrQuota; }

}  // namespace korvantx
