// The host files of the Windows file system: opening, reading, writing, closing, and the
// replacement and the output lock handed to their own units (windows_file_system.h).
#include "host/windows/files/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "host/ascii.h"
#include "host/windows/calls/win32_errors.h"
#include "host/windows/names/code_page.h"
#include "host/windows/names/entry_facts.h"
#include "host/windows/names/resolution.h"
#include "host/windows/names/system_search_folder.h"
#include "host/windows/terminal/terminal_windows.h"

namespace korvantx::host {

namespace {

// The absolute working directory of the process; false when it cannot be read.
bool WorkingDirectory(std::wstring* cwd) {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  cwd->assign(size, L'\0');
  size = ::GetCurrentDirectoryW(size, cwd->data());
  if (size == 0) return false;
  cwd->resize(size);
  return true;
}

// The value of the process's environment variable `name`, or nullopt when it is not set.
std::optional<std::wstring> EnvironmentValue(const std::wstring& name) {
  DWORD length = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  length = ::GetEnvironmentVariableW(name.c_str(), value.data(), length);
  value.resize(length);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Making and ending

std::unique_ptr<WindowsFileSystem> WindowsFileSystem::Make(const EnvLookup& env,
                                                           uint32_t system_drives,
                                                           const std::wstring& cwd,
                                                           std::string* error, Win32Calls* calls) {
  std::unique_ptr<WindowsFileSystem> fs(
      new WindowsFileSystem(calls != nullptr ? *calls : RealWin32Calls()));
  if (!fs->names_.BuildDrives(env, system_drives, cwd)) {
    *error = "the working directory " + DosFromWide(cwd) + " lies on no drive";
    return nullptr;
  }
  return fs;
}

std::unique_ptr<WindowsFileSystem> WindowsFileSystem::FromProcess(std::string* error) {
  std::wstring cwd;
  if (!WorkingDirectory(&cwd)) {
    *error = "cannot read the working directory";
    return nullptr;
  }
  return Make(EnvironmentValue, static_cast<uint32_t>(::GetLogicalDrives()), cwd, error);
}

WindowsFileSystem::~WindowsFileSystem() {
  handles_.CloseAll(calls_);
  replacements_.RemoveAll();
  // The output locks go with the file system (the process's own ends with the process).
  GiveUpWriteLocks();
}

std::unique_ptr<SearchFolder> WindowsFileSystem::MakeSearchFolder() {
  return std::make_unique<SystemSearchFolder>(names_, calls_);
}

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

// Why the opening of `path` with `disposition` just failed, by GetLastError(): a folder
// refused access is EISDIR, and a file that cannot be made where it should be lies in a folder
// that is missing.
HostStatus OpeningFailure(Win32Calls& calls, const std::wstring& path, DWORD disposition) {
  const DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = calls.GetFileAttributesW(Win32Path(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Failure(EISDIR);
    }
  }
  bool in_folder = false;
  const int err = ErrnoFromWin32(code, &in_folder);
  if (disposition == OPEN_ALWAYS && err == ENOENT) in_folder = true;
  return Failure(err, in_folder);
}

// The console open for input is read a key at a time: no line editing, no echo; a CR arrives
// as CR.
void ReadKeyByKey(HANDLE console) {
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode)) {
    ::SetConsoleMode(console, mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT});
  }
}

// What opening a path that names no last part gives (the root, or a name that ends in "\"):
// it asks for a folder, so a folder is refused with EISDIR, a file there with ENOTDIR (as a
// file on the way would be) and a missing one as a missing folder on the way.
HostStatus FolderAskedFor(Win32Calls& calls, std::wstring path) {
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  const DWORD attributes = calls.GetFileAttributesW(Win32Path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    HostStatus status = LastFailure();
    if (status.err == ENOENT) status.inFolder = true;
    return status;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Failure(EISDIR);
  return Failure(ENOTDIR, true);
}

}  // namespace

HostStatus WindowsFileSystem::Open(const WindowsNameResolver::HostPath& where, unsigned long access,
                                   unsigned long disposition, bool for_input, OpenedFile* out) {
  std::wstring path = where.path;
  if (where.console) path = for_input ? L"CONIN$" : L"CONOUT$";
  // Others may go on reading (and, for an input file, writing) while the run has it open.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (for_input ? FILE_SHARE_WRITE : 0);
  HANDLE file = calls_.CreateFileW(Win32Path(path).c_str(), access, share, disposition,
                                   FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return OpeningFailure(calls_, path, disposition);
  switch (calls_.GetFileType(file)) {
    case FILE_TYPE_DISK:
      // The lookup of a file just opened for reading is answered from its handle, without a
      // second walk to it and a search of its folder.
      if (for_input)
        out->statusKnown = EntryOfOpenedFile(calls_, file, where.dosName, &out->status);
      break;
    case FILE_TYPE_CHAR:
      out->charDevice = true;
      break;
    default:
      // A pipe or anything else that is neither a file nor a device: an input file of that
      // kind could hold the run up, an output file is not a file to write a catalogue into.
      calls_.CloseHandle(file);
      return Failure(for_input ? ENOENT : EACCES);
  }
  if (where.console && for_input) ReadKeyByKey(file);
  out->handle = handles_.Keep(file);
  return {};
}

HostStatus WindowsFileSystem::OpenRead(const std::string& dos_path, OpenedFile* out) {
  WindowsNameResolver::HostPath where;
  HostStatus status = names_.Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (!where.device && where.dosName.empty()) return FolderAskedFor(calls_, where.path);
  return Open(where, GENERIC_READ, OPEN_EXISTING, true, out);
}

HostStatus WindowsFileSystem::OpenWrite(const std::string& dos_path, OpenedFile* out) {
  WindowsNameResolver::HostPath where;
  HostStatus status = names_.Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (!where.device && where.dosName.empty()) return FolderAskedFor(calls_, where.path);
  return Open(where, GENERIC_WRITE, OPEN_EXISTING, false, out);
}

HostStatus WindowsFileSystem::Create(const std::string& dos_path, OpenedFile* out) {
  WindowsNameResolver::HostPath where;
  HostStatus status = names_.Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (where.device) return Open(where, GENERIC_WRITE, OPEN_EXISTING, false, out);
  if (where.dosName.empty()) return FolderAskedFor(calls_, where.path);
  // The new file gets the DOS name, upper-cased.
  where.path = JoinHost(where.folder, WideFromDos(UpperAscii(where.dosName)));
  return Open(where, GENERIC_WRITE, OPEN_ALWAYS, false, out);
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

HostStatus WindowsFileSystem::Read(int handle, void* buf, size_t n, size_t* got) {
  *got = 0;
  HANDLE file = handles_.Of(handle);
  if (file == nullptr) return Failure(EBADF);
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, DWORD{1} << 30));
  DWORD read = 0;
  if (!calls_.ReadFile(file, buf, want, &read, nullptr)) {
    const DWORD code = ::GetLastError();
    // The other end of a pipe has gone, or a device reports its end: the end of the data.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {};
    return LastFailure();
  }
  *got = read;
  return {};
}

HostStatus WindowsFileSystem::Write(int handle, const void* buf, size_t n, size_t* wrote) {
  *wrote = 0;
  HANDLE file = handles_.Of(handle);
  if (file == nullptr) return Failure(EBADF);
  const char* bytes = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, DWORD{1} << 30));
    DWORD written = 0;
    if (!calls_.WriteFile(file, bytes + done, want, &written)) {
      *wrote = done;
      return LastFailure();
    }
    if (written == 0) break;
    done += written;
  }
  *wrote = done;
  return {};
}

HostStatus WindowsFileSystem::TruncateHere(int handle) {
  HANDLE file = handles_.Of(handle);
  if (file == nullptr) return Failure(EBADF);
  if (calls_.GetFileType(file) != FILE_TYPE_DISK) return {};
  if (!::SetEndOfFile(file)) return LastFailure();
  return {};
}

HostStatus WindowsFileSystem::Close(int handle) {
  HANDLE file = handles_.Of(handle);
  if (file == nullptr) return Failure(EBADF);
  handles_.Forget(handle);
  const bool closed = calls_.CloseHandle(file) != 0;
  const HostStatus status = closed ? HostStatus{} : LastFailure();
  if (!replacements_.empty()) replacements_.Abandon(handle);
  return status;
}

HostStatus WindowsFileSystem::CutBack(int handle, int64_t size) {
  HANDLE file = handles_.Of(handle);
  if (file == nullptr) return Failure(EBADF);
  if (calls_.GetFileType(file) != FILE_TYPE_DISK) return {};
  LARGE_INTEGER position;
  position.QuadPart = size;
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    return LastFailure();
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Replacing and locking

bool WindowsFileSystem::OpenReplacement(const std::string& dos_path, OpenedFile* out) {
  WindowsNameResolver::HostPath where;
  if (!names_.Resolve(dos_path, &where).ok() || where.device || where.dosName.empty()) {
    return false;
  }
  const bool locked = output_locks_.count(OutputLockPath(where.folder, where.dosName)) != 0;
  return replacements_.Open(where, locked, out);
}

HostStatus WindowsFileSystem::CommitReplacement(int handle) { return replacements_.Commit(handle); }

HostStatus WindowsFileSystem::LockForWriting(const std::string& dos_path, std::string* holder) {
  holder->clear();
  WindowsNameResolver::HostPath where;
  if (!names_.Resolve(dos_path, &where).ok() || where.device || where.dosName.empty()) return {};
  const std::wstring lock_path = OutputLockPath(where.folder, where.dosName);
  if (output_locks_.count(lock_path) != 0) return {};
  OutputLock lock;
  const HostStatus status = TakeOutputLock(calls_, lock_path, &lock, holder);
  if (lock.handle == nullptr) return status;
  output_locks_[lock_path] = lock;
  // A crash takes the lock file away too; only a kill leaves it, for the next run.
  if (lock.removable) SetLockToRemoveAtCrash(lock.handle);
  return {};
}

void WindowsFileSystem::GiveUpWriteLocks() {
  SetLockToRemoveAtCrash(nullptr);
  for (const auto& [lock_path, lock] : output_locks_) ReleaseOutputLock(calls_, lock_path, lock);
  output_locks_.clear();
}

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return WindowsFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
