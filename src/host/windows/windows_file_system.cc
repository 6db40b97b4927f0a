#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cwchar>
#include <vector>

#include "host/ascii.h"
#include "host/windows/win32.h"

namespace korvantx::host {

namespace {
// Handle numbers begin above those of the standard streams, so no file's number is ever
// taken for standard output or standard error.
constexpr int kFirstHandle = 3;

}  // namespace

WindowsFileSystem::~WindowsFileSystem() {
  for (void* handle : handles_) {
    if (handle != nullptr) calls_->CloseHandle(handle);
  }
  for (const auto& [handle, replacement] : replacements_) {
    ::DeleteFileW(Win32Path(replacement.temp).c_str());
  }
  // The output locks go with the file system (the process's own ends with the process).
  GiveUpWriteLocks();
}

int WindowsFileSystem::Keep(void* handle) {
  auto free_slot = std::find(handles_.begin(), handles_.end(), nullptr);
  if (free_slot == handles_.end()) free_slot = handles_.insert(handles_.end(), nullptr);
  *free_slot = handle;
  return kFirstHandle + static_cast<int>(free_slot - handles_.begin());
}

void* WindowsFileSystem::HandleOf(int handle) const {
  const int slot = handle - kFirstHandle;
  if (slot < 0 || static_cast<size_t>(slot) >= handles_.size()) return nullptr;
  return handles_[static_cast<size_t>(slot)];
}

// ---------------------------------------------------------------------------------------------
// Opening

HostStatus WindowsFileSystem::Open(const HostPath& where, unsigned long access,
                                   unsigned long disposition, bool for_input, OpenedFile* out) {
  std::wstring path = where.path;
  if (where.console) path = for_input ? L"CONIN$" : L"CONOUT$";
  // Others may go on reading (and, for an input file, writing) while the run has it open.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (for_input ? FILE_SHARE_WRITE : 0);
  HANDLE file = calls_->CreateFileW(Win32Path(path).c_str(), access, share, disposition,
                                    FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      const DWORD attributes = calls_->GetFileAttributesW(Win32Path(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Failure(EISDIR);
      }
    }
    bool in_folder = false;
    const int err = ErrnoFromWin32(code, &in_folder);
    // A file that cannot be made where it should be: the folder is missing.
    if (disposition == OPEN_ALWAYS && err == ENOENT) in_folder = true;
    return Failure(err, in_folder);
  }
  switch (calls_->GetFileType(file)) {
    case FILE_TYPE_DISK:
      // The lookup of a file just opened for reading is answered from its handle, without a
      // second walk to it and a search of its folder.
      if (for_input)
        out->statusKnown = EntryOfOpenedFile(*calls_, file, where.dosName, &out->status);
      break;
    case FILE_TYPE_CHAR:
      out->charDevice = true;
      break;
    default:
      // A pipe or anything else that is neither a file nor a device: an input file of that
      // kind could hold the run up, an output file is not a file to write a catalogue into.
      calls_->CloseHandle(file);
      return Failure(for_input ? ENOENT : EACCES);
  }
  if (where.console && for_input) {
    // The console is read a key at a time: no line editing, no echo; a CR arrives as CR.
    DWORD mode = 0;
    if (::GetConsoleMode(file, &mode)) {
      ::SetConsoleMode(file, mode & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT});
    }
  }
  out->handle = Keep(file);
  return {};
}

namespace {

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

HostStatus WindowsFileSystem::OpenRead(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (!where.device && where.dosName.empty()) return FolderAskedFor(*calls_, where.path);
  return Open(where, GENERIC_READ, OPEN_EXISTING, true, out);
}

HostStatus WindowsFileSystem::OpenWrite(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (!where.device && where.dosName.empty()) return FolderAskedFor(*calls_, where.path);
  return Open(where, GENERIC_WRITE, OPEN_EXISTING, false, out);
}

HostStatus WindowsFileSystem::Create(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (where.device) return Open(where, GENERIC_WRITE, OPEN_EXISTING, false, out);
  if (where.dosName.empty()) return FolderAskedFor(*calls_, where.path);
  // The new file gets the DOS name, upper-cased.
  where.path = JoinHost(where.folder, WideFromDos(UpperAscii(where.dosName)));
  return Open(where, GENERIC_WRITE, OPEN_ALWAYS, false, out);
}

// ---------------------------------------------------------------------------------------------
// Reading and writing

HostStatus WindowsFileSystem::Read(int handle, void* buf, size_t n, size_t* got) {
  *got = 0;
  HANDLE file = HandleOf(handle);
  if (file == nullptr) return Failure(EBADF);
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, DWORD{1} << 30));
  DWORD read = 0;
  if (!calls_->ReadFile(file, buf, want, &read, nullptr)) {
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
  HANDLE file = HandleOf(handle);
  if (file == nullptr) return Failure(EBADF);
  const char* bytes = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, DWORD{1} << 30));
    DWORD written = 0;
    if (!calls_->WriteFile(file, bytes + done, want, &written)) {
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
  HANDLE file = HandleOf(handle);
  if (file == nullptr) return Failure(EBADF);
  if (calls_->GetFileType(file) != FILE_TYPE_DISK) return {};
  if (!::SetEndOfFile(file)) return LastFailure();
  return {};
}

HostStatus WindowsFileSystem::Close(int handle) {
  HANDLE file = HandleOf(handle);
  if (file == nullptr) return Failure(EBADF);
  handles_[static_cast<size_t>(handle - kFirstHandle)] = nullptr;
  const bool closed = calls_->CloseHandle(file) != 0;
  const HostStatus status = closed ? HostStatus{} : LastFailure();
  if (!replacements_.empty()) AbandonReplacement(handle);
  return status;
}

HostStatus WindowsFileSystem::CutBack(int handle, int64_t size) {
  HANDLE file = HandleOf(handle);
  if (file == nullptr) return Failure(EBADF);
  if (calls_->GetFileType(file) != FILE_TYPE_DISK) return {};
  LARGE_INTEGER position;
  position.QuadPart = size;
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    return LastFailure();
  }
  return {};
}

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return WindowsFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
