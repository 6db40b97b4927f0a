// The DOS view of a Windows host: drives are the real drives, or the folders
// KORVANTX_DRIVE_<letter> maps them onto, names are matched by the system ignoring case
// (windows_name_resolver.h), and files are opened through the Win32 calls (win32_calls.h) in
// binary mode.
//
// Names: DOS path bytes are taken in the OEM code page (code_page.h).
//
// Devices: NUL is the system's NUL device, CON the console (CONIN$ for reading, CONOUT$ for
// writing).
//
// Replacement: the new file is written beside the old one under a hidden name and moved over it
// in one step (windows_replacements.h); one run at a time writes an output file (output_lock.h).
#ifndef KORVANTX_HOST_WINDOWS_FILES_WINDOWS_FILE_SYSTEM_H_
#define KORVANTX_HOST_WINDOWS_FILES_WINDOWS_FILE_SYSTEM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/dos_search.h"
#include "host/file_system.h"
#include "host/windows/calls/win32_calls.h"
#include "host/windows/files/handle_table.h"
#include "host/windows/files/output_lock.h"
#include "host/windows/files/windows_diagnostics.h"
#include "host/windows/files/windows_replacements.h"
#include "host/windows/names/windows_name_resolver.h"

namespace korvantx::host {

class WindowsFileSystem : public SearchingFileSystem {
 public:
  using EnvLookup = WindowsNameResolver::Drives::EnvLookup;

  // Builds the drive table from `env`, the drives the system has (bit 0 for A:, as
  // GetLogicalDrives gives them) and the absolute working directory `cwd`. Returns null and
  // an explanation in *error when no drive's folder holds `cwd`. The files are reached through
  // `calls` (null: RealWin32Calls()), which must outlive the file system.
  static std::unique_ptr<WindowsFileSystem> Make(const EnvLookup& env, uint32_t system_drives,
                                                 const std::wstring& cwd, std::string* error,
                                                 Win32Calls* calls = nullptr);
  // The same from the process's environment, drives and working directory.
  static std::unique_ptr<WindowsFileSystem> FromProcess(std::string* error);

  // Closes the files still open, removes the replacements never committed and gives up the
  // output locks.
  ~WindowsFileSystem() override;

  bool DriveExists(char drive) const override { return names_.DriveExists(drive); }
  char CurrentDrive() const override { return names_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return names_.CurrentDirectory(drive, dir);
  }

  // A regular file opened for reading passes on its status, from the handle, where the name
  // it was opened by is the one its folder lists it under but for case (OpenedFile::status).
  HostStatus OpenRead(const std::string& dos_path, OpenedFile* out) override;
  HostStatus OpenWrite(const std::string& dos_path, OpenedFile* out) override;
  HostStatus Create(const std::string& dos_path, OpenedFile* out) override;

  HostStatus Read(int handle, void* buf, size_t n, size_t* got) override;
  HostStatus Write(int handle, const void* buf, size_t n, size_t* wrote) override;
  HostStatus TruncateHere(int handle) override;
  HostStatus Close(int handle) override;

  bool OpenReplacement(const std::string& dos_path, OpenedFile* out) override;
  // The lock of output_lock.h in the file's folder, for the upper-cased DOS name, kept until
  // GiveUpWriteLocks.
  HostStatus LockForWriting(const std::string& dos_path, std::string* holder) override;
  void GiveUpWriteLocks() override;
  HostStatus CommitReplacement(int handle) override;
  HostStatus CutBack(int handle, int64_t size) override;

  // The directory search (FindFirst, FindNext): results come in byte order of the names. A name
  // without wildcards is looked up by the system (ignoring case); one that names nothing gives
  // kFileNotFound, a wildcard search that matches nothing kNoMoreFiles, a missing folder, a
  // wildcard in a folder or a drive that does not exist kPathNotFound. Hidden (02h) and system
  // (04h) entries and folders (10h) match only when the mask asks for them; "." and ".." and
  // devices never match (system_search_folder.h).

  // The diagnostics of windows_diagnostics.h.
  std::string HostPathOf(const std::string& dos_path) override {
    return diagnostics_.HostPathOf(dos_path);
  }
  std::string DriveMappingOf(char drive) const override {
    return diagnostics_.DriveMappingOf(drive);
  }
  EntryKind KindOf(const std::string& host_path, std::string* link_target) const override {
    (void)link_target;
    return WindowsDiagnostics::KindOf(host_path);
  }

 private:
  explicit WindowsFileSystem(Win32Calls& calls)
      : calls_(calls), replacements_(calls, handles_), diagnostics_(names_, calls) {}

  HostStatus Open(const WindowsNameResolver::HostPath& where, unsigned long access,
                  unsigned long disposition, bool for_input, OpenedFile* out);
  // The folder of the search under way, for DosSearch (system_search_folder.h).
  std::unique_ptr<SearchFolder> MakeSearchFolder() override;

  Win32Calls& calls_;
  WindowsNameResolver names_;
  HandleTable handles_;
  WindowsReplacements replacements_;
  // The output locks held (output_lock.h), by their lock file's path.
  std::map<std::wstring, OutputLock> output_locks_;
  WindowsDiagnostics diagnostics_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_FILES_WINDOWS_FILE_SYSTEM_H_
