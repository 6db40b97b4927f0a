// The DOS view of a Windows host: drives are the real drives, files are opened through the
// Win32 calls in binary mode, and the system matches names (ignoring case) itself.
//
// Drive table: C:\ is C:\, D:\ is D:\, for every drive the system has. KORVANTX_DRIVE_<letter>
// (A to Z) maps a letter onto another folder instead (a board copied from an old machine); a
// relative folder is taken from the working directory at start-up; an empty value counts as
// not set. The current drive is the drive whose folder holds the working directory, the
// deepest folder winning (so a mapped folder beats the real drive it lies on); its current
// directory is the rest of the working directory, parts upper-cased. Every other drive's
// current directory is its root.
//
// Names: DOS path bytes are taken in the OEM code page (the DOS code page of the system, 437
// on most), as the listings written by DOS-era software spell them, and turned into UTF-16
// for the Win32 calls; names found on disk come back the same way ("?" for a character the
// code page lacks).
//
// Devices: a last part whose name before any "." is NUL or CON, in any folder, is the system's
// NUL device, or the console (CONIN$ for reading, CONOUT$ for writing).
//
// Replacement: the new file is written beside the old one as ".<NAME>.korvantx-new-<process>",
// hidden while it is written, flushed with FlushFileBuffers and moved over the old name with
// MoveFileExW (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), taking the old file's
// attributes. Symbolic links and other reparse points, files with other hard links and
// read-only files are written in place.
#ifndef KORVANTX_HOST_WINDOWS_WINDOWS_FILE_SYSTEM_H_
#define KORVANTX_HOST_WINDOWS_WINDOWS_FILE_SYSTEM_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_search.h"
#include "host/drive_table.h"
#include "host/file_system.h"

namespace korvantx::host {

class Win32Calls;

// The errno value that stands for a Win32 error code, by the one table in
// windows_file_system.cc; *in_folder is set when the code says a folder on the way is missing.
int ErrnoFromWin32(unsigned long code, bool* in_folder);

// DOS bytes (OEM code page) to UTF-16 and back.
std::wstring WideFromDos(std::string_view bytes);
std::string DosFromWide(std::wstring_view text);

// The drive table's Windows part (drive_table.h): folders end in "\\", relative ones are taken
// from the working directory, and a folder holds the working directory ignoring case, as the
// system compares names.
struct WindowsDrives {
  using String = std::wstring;
  static std::wstring Variable(char letter) {
    return std::wstring(L"KORVANTX_DRIVE_") + static_cast<wchar_t>(letter);
  }
  static std::wstring Absolute(const std::wstring& value, const std::wstring& work);
  static std::wstring Comparable(const std::wstring& folder) { return folder; }
  static bool Holds(const std::wstring& folder, const std::wstring& work);
  static std::string DosRest(const std::wstring& folder, const std::wstring& work);
  static bool Separates(char c) { return c == '\\' || c == '/'; }
  static std::string Shown(std::wstring folder);
};

class WindowsFileSystem : public SearchingFileSystem {
 public:
  // Reads an environment variable: its value, or nullopt when it is not set.
  using EnvLookup = std::function<std::optional<std::wstring>(const std::wstring& name)>;

  // Builds the drive table from `env`, the drives the system has (bit 0 for A:, as
  // GetLogicalDrives gives them) and the absolute working directory `cwd`. Returns null and
  // an explanation in *error when no drive's folder holds `cwd`. The files are reached through
  // `calls` (null: RealWin32Calls()), which must outlive the file system.
  static std::unique_ptr<WindowsFileSystem> Make(const EnvLookup& env, uint32_t system_drives,
                                                 const std::wstring& cwd, std::string* error,
                                                 Win32Calls* calls = nullptr);
  // The same from the process's environment, drives and working directory.
  static std::unique_ptr<WindowsFileSystem> FromProcess(std::string* error);

  ~WindowsFileSystem() override;

  bool DriveExists(char drive) const override { return drives_.DriveExists(drive); }
  char CurrentDrive() const override { return drives_.CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return drives_.CurrentDirectory(drive, dir);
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
  // LockFileEx on ".<NAME>.korvantx-lock" in the file's folder (a byte far past its text, so
  // a run refused the lock can still read who holds it), kept until GiveUpWriteLocks. The
  // file is there only while a run holds it, as on POSIX (output_lock.h): the holder removes
  // it at its end while still holding it, a run that locks it checks that the name still
  // names it, and a killed run's file is taken over by the next run.
  HostStatus LockForWriting(const std::string& dos_path, std::string* holder) override;
  void GiveUpWriteLocks() override;
  HostStatus CommitReplacement(int handle) override;
  HostStatus CutBack(int handle, int64_t size) override;

  // The directory search (FindFirst, FindNext): results come in byte order of the names. A name
  // without wildcards is looked up by the system (ignoring case); one that names nothing gives
  // kFileNotFound, a wildcard search that matches nothing kNoMoreFiles, a missing folder, a
  // wildcard in a folder or a drive that does not exist kPathNotFound. Hidden (02h) and system
  // (04h) entries and folders (10h) match only when the mask asks for them; "." and ".." and
  // devices never match.

  // Host paths as the system spells the parts that exist ("Z:\BBS\Files\AREA7.lst"), and
  // drive mappings ("C: is D:\OLDBOARD", "E: is not mapped (set KORVANTX_DRIVE_E)").
  std::string HostPathOf(const std::string& dos_path) override;
  std::string DriveMappingOf(char drive) const override;
  EntryKind KindOf(const std::string& host_path, std::string* link_target) const override;

  // The host folder of a drive, ending in "\" (empty when the drive does not exist).
  const std::wstring& DriveFolder(char drive) const { return drives_.Folder(drive); }

 private:
  WindowsFileSystem() = default;

  struct HostPath {
    std::wstring path;     // what the Win32 calls open
    std::wstring folder;   // the folder of the last part
    std::string dosName;   // the last part as the DOS path has it
    bool device = false;   // NUL or CON
    bool console = false;  // CON
  };
  // The one way a DOS path becomes a host path here: the drive's folder and the parts as
  // they stand (the system matches them ignoring case). Opening, creating, replacing and the
  // diagnostics all go through here.
  HostStatus Resolve(const DosPath& dos, HostPath* out) const;
  HostStatus Resolve(const std::string& dos_path, HostPath* out) const;
  // The host folder of the last part of `dos`.
  std::wstring FolderOf(const DosPath& dos) const;
  HostStatus Open(const HostPath& where, unsigned long access, unsigned long disposition,
                  bool for_input, OpenedFile* out);
  int Keep(void* handle);
  void* HandleOf(int handle) const;
  // The folder of the search under way, for DosSearch (search.cc).
  class SearchInFolder;
  std::unique_ptr<SearchFolder> MakeSearchFolder() override;
  // Removes the file of a replacement that was never committed.
  void AbandonReplacement(int handle);

  DriveTable<WindowsDrives> drives_;
  // KORVANTX_DRIVE_C is set: C: is the board's folder rather than the real drive.
  bool c_mapped_ = false;
  Win32Calls* calls_ = nullptr;
  std::vector<void*> handles_;  // open files by handle number; null when free

  struct Replacement {
    std::wstring temp;         // the new file, written under its hidden name
    std::wstring target;       // the name it takes, as the old file's case has it
    unsigned long attributes;  // what the new file gets at the move
  };
  std::map<int, Replacement> replacements_;  // by handle number
  // The output locks held, by their lock file's path: the handle, and whether this run may
  // remove the file (it could open it for writing).
  struct OutputLock {
    void* handle = nullptr;
    bool removable = false;
  };
  std::map<std::wstring, OutputLock> output_locks_;

  // The host folder of the search under way and the entries of its listing by name.
  std::wstring search_folder_;
  std::map<std::string, FoundEntry> search_entries_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_WINDOWS_WINDOWS_FILE_SYSTEM_H_
