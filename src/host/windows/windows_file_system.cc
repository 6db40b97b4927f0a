#include "host/windows/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

#include "host/ascii.h"

namespace korvantx::host {

namespace {

// The disk quota's code (1295), which mingw's headers lack.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Handle numbers begin above those of the standard streams, so no file's number is ever
// taken for standard output or standard error.
constexpr int kFirstHandle = 3;

// Whether the last part of `path` is one of the DOS device names that Win32 takes for a
// device in any folder and with any extension (AUX, PRN, COM1 to COM9, LPT1 to LPT9). Only
// NUL and CON are devices to this program: the others are plain names of files.
bool EndsInOtherDeviceName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/:");
  std::wstring base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  base = base.substr(0, base.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (base == L"AUX" || base == L"PRN") return true;
  return base.size() == 4 && (base.rfind(L"COM", 0) == 0 || base.rfind(L"LPT", 0) == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}

// Win32 refuses paths of MAX_PATH characters or more unless they carry the "\\?\" prefix,
// which also turns off the system's own rewriting of names, device names among them. Our
// paths are already absolute and free of "." and "..", so the prefix is safe on a long one
// and on one that ends in a device name other than NUL and CON; other paths go without it,
// so that the system's DOS rules (a final "." dropped, say) hold for them.
std::wstring Win32Path(const std::wstring& path) {
  if (path.rfind(L"\\\\", 0) == 0) return path;
  const bool absolute = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  if (!absolute || (path.size() < 248 && !EndsInOtherDeviceName(path))) return path;
  return L"\\\\?\\" + path;
}

std::wstring JoinHost(const std::wstring& folder, std::wstring_view name) {
  std::wstring path = folder;
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  path.append(name);
  return path;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The absolute form of a folder, with "\" at its end: relative folders are taken from `cwd`.
std::wstring AbsoluteFolder(const std::wstring& folder, const std::wstring& cwd) {
  std::wstring joined;
  const bool has_drive = folder.size() >= 2 && folder[1] == L':';
  if ((has_drive && folder.size() >= 3 && IsSeparator(folder[2])) ||
      (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]))) {
    joined = folder;                         // C:\BBS or \\server\share
  } else if (!folder.empty() && IsSeparator(folder[0])) {
    joined = cwd.substr(0, 2) + folder;      // \BBS: on the working directory's drive
  } else if (has_drive) {
    joined = folder.substr(0, 2) + L"\\" + folder.substr(2);  // D:BBS, from D:'s root
  } else {
    joined = JoinHost(cwd, folder);
  }
  DWORD size = ::GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  if (size == 0) {
    full = joined;
  } else {
    size = ::GetFullPathNameW(joined.c_str(), size, full.data(), nullptr);
    full.resize(size);
  }
  if (full.empty() || full.back() != L'\\') full.push_back(L'\\');
  return full;
}

// Whether `folder` (ending in "\") holds `path`, ignoring case as the system does.
bool HoldsPath(const std::wstring& folder, std::wstring path) {
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  if (path.size() < folder.size()) return false;
  return ::CompareStringOrdinal(folder.data(), static_cast<int>(folder.size()), path.data(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

HostStatus Failure(int err, bool in_folder = false) { return HostStatus{err, in_folder}; }

HostStatus LastFailure() {
  bool in_folder = false;
  const int err = ErrnoFromWin32(::GetLastError(), &in_folder);
  return Failure(err, in_folder);
}

// Seconds since the epoch of a FILETIME (100 ns steps since 1601), rounded down.
time_t EpochSeconds(const FILETIME& time) {
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                             time.dwLowDateTime);
  constexpr int64_t kEpochTicks = 116444736000000000;  // 1970-01-01 in FILETIME ticks
  constexpr int64_t kTicksPerSecond = 10000000;
  int64_t since = ticks - kEpochTicks;
  int64_t seconds = since / kTicksPerSecond;
  if (since % kTicksPerSecond < 0) --seconds;
  return static_cast<time_t>(seconds);
}

// What an entry found on disk is: attributes, size and date, the target's for a symbolic
// link (links are followed, as on POSIX).
struct EntryFacts {
  DWORD attributes = 0;
  int64_t size = 0;
  FILETIME written{};
};

bool FactsOf(const std::wstring& folder, const WIN32_FIND_DATAW& data, EntryFacts* facts) {
  facts->attributes = data.dwFileAttributes;
  facts->size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                     data.nFileSizeLow);
  facts->written = data.ftLastWriteTime;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE target = ::CreateFileW(Win32Path(JoinHost(folder, data.cFileName)).c_str(),
                                FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;  // a link to nothing
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(target, &info) != 0;
  ::CloseHandle(target);
  if (!known) return false;
  facts->attributes = info.dwFileAttributes;
  facts->size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                     info.nFileSizeLow);
  facts->written = info.ftLastWriteTime;
  return true;
}

// Fills *out when the entry matches `mask` by the DOS rules: hidden (02h), system (04h) and
// directory (10h) entries only when the mask holds their bits; devices never.
bool MatchEntry(const std::wstring& folder, const WIN32_FIND_DATAW& data, uint16_t mask,
                FoundEntry* out) {
  const std::wstring_view name(data.cFileName);
  if (name == L"." || name == L"..") return false;
  EntryFacts facts;
  if (!FactsOf(folder, data, &facts)) return false;
  if ((facts.attributes & FILE_ATTRIBUTE_DEVICE) != 0) return false;
  const bool directory = (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  uint8_t attributes = static_cast<uint8_t>(
      facts.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  if (directory) attributes = static_cast<uint8_t>((attributes & 0x07) | 0x10);
  if ((attributes & 0x16 & ~mask) != 0) return false;
  out->name = DosFromWide(name);
  out->size = directory ? 0 : facts.size;
  out->modified = EpochSeconds(facts.written);
  out->attributes = attributes;
  return true;
}

}  // namespace

// The one place where a Win32 error code becomes an errno value; the channel table turns that
// into the run error, by the same rules as on POSIX:
//
//   Win32 error                                         errno    in a folder
//   FILE_NOT_FOUND, INVALID_NAME, BAD_PATHNAME,         ENOENT   no
//     FILENAME_EXCED_RANGE, CANT_ACCESS_FILE,
//     CANT_RESOLVE_FILENAME
//   PATH_NOT_FOUND, INVALID_DRIVE, BAD_NETPATH,         ENOENT   yes
//     BAD_NET_NAME
//   DIRECTORY (a folder on the way is a file)           ENOTDIR  yes
//   ACCESS_DENIED, DELETE_PENDING, PRIVILEGE_NOT_HELD   EACCES
//   SHARING_VIOLATION, LOCK_VIOLATION (another program  EAGAIN
//     holds the file)
//   WRITE_PROTECT                                       EROFS
//   DISK_FULL, HANDLE_DISK_FULL, DISK_QUOTA_EXCEEDED    ENOSPC
//   FILE_TOO_LARGE                                      EFBIG
//   TOO_MANY_OPEN_FILES                                 EMFILE
//   NOT_READY, CRC, SEEK, SECTOR_NOT_FOUND, WRITE_FAULT, EIO
//     READ_FAULT, GEN_FAILURE, IO_DEVICE, NETNAME_DELETED,
//     UNEXP_NET_ERR
//   BROKEN_PIPE, NO_DATA                                EPIPE
//   INVALID_HANDLE                                      EBADF
//   NOT_ENOUGH_MEMORY, OUTOFMEMORY                      ENOMEM
//   anything else                                       EINVAL
int ErrnoFromWin32(unsigned long code, bool* in_folder) {
  *in_folder = false;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      *in_folder = true;
      return ENOENT;
    case ERROR_DIRECTORY:
      *in_folder = true;
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EAGAIN;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
      return EIO;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

std::wstring WideFromDos(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        size);
  return text;
}

std::string DosFromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                        size, nullptr, nullptr);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Drive table

std::unique_ptr<WindowsFileSystem> WindowsFileSystem::Make(const EnvLookup& env,
                                                           uint32_t system_drives,
                                                           const std::wstring& cwd,
                                                           std::string* error) {
  std::unique_ptr<WindowsFileSystem> fs(new WindowsFileSystem);
  const auto own = [system_drives](char letter) {
    return ((system_drives >> (letter - 'A')) & 1u) != 0
               ? std::wstring(1, static_cast<wchar_t>(letter)) + L":\\"
               : std::wstring();
  };
  if (!fs->drives_.Build(env, own, cwd)) {
    *error = "the working directory " + DosFromWide(cwd) + " lies on no drive";
    return nullptr;
  }
  return fs;
}

std::unique_ptr<WindowsFileSystem> WindowsFileSystem::FromProcess(std::string* error) {
  DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(size, L'\0');
  size = ::GetCurrentDirectoryW(size, cwd.data());
  if (size == 0) {
    *error = "cannot read the working directory";
    return nullptr;
  }
  cwd.resize(size);
  return Make(
      [](const std::wstring& name) -> std::optional<std::wstring> {
        DWORD length = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (length == 0) return std::nullopt;
        std::wstring value(length, L'\0');
        length = ::GetEnvironmentVariableW(name.c_str(), value.data(), length);
        value.resize(length);
        return value;
      },
      static_cast<uint32_t>(::GetLogicalDrives()), cwd, error);
}

WindowsFileSystem::~WindowsFileSystem() {
  for (void* handle : handles_) {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  for (const auto& [handle, replacement] : replacements_) {
    ::DeleteFileW(Win32Path(replacement.temp).c_str());
  }
}

std::wstring WindowsDrives::Absolute(const std::wstring& value, const std::wstring& work) {
  return AbsoluteFolder(value, work);
}

bool WindowsDrives::Holds(const std::wstring& folder, const std::wstring& work) {
  return HoldsPath(folder, work);
}

std::string WindowsDrives::DosRest(const std::wstring& folder, const std::wstring& work) {
  return DosFromWide(work.size() > folder.size() ? work.substr(folder.size()) : std::wstring());
}

std::string WindowsDrives::Shown(std::wstring folder) {
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return DosFromWide(folder);
}

// ---------------------------------------------------------------------------------------------
// Paths and handles

std::wstring WindowsFileSystem::FolderOf(const DosPath& dos) const {
  std::wstring path = drives_.Folder(dos.drive);
  for (size_t i = 0; i < dos.FolderCount(); ++i) path = JoinHost(path, WideFromDos(dos.parts[i]));
  return path;
}

HostStatus WindowsFileSystem::Resolve(const DosPath& dos, HostPath* out) const {
  const std::string_view name = dos.Name();
  const DosDevice device = DosDeviceOf(name);
  if (device != DosDevice::kNone) {
    out->device = true;
    out->console = device == DosDevice::kCon;
    out->path = device == DosDevice::kNul ? L"\\\\.\\NUL" : L"";
    return {};
  }
  out->folder = FolderOf(dos);
  out->dosName.assign(name);
  out->path = name.empty() ? out->folder : JoinHost(out->folder, WideFromDos(name));
  return {};
}

HostStatus WindowsFileSystem::Resolve(const std::string& dos_path, HostPath* out) const {
  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return Failure(ENOENT, true);
  return Resolve(dos, out);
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
  HANDLE file = ::CreateFileW(Win32Path(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(Win32Path(path).c_str());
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
  switch (::GetFileType(file)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      out->charDevice = true;
      break;
    default:
      // A pipe or anything else that is neither a file nor a device: an input file of that
      // kind could hold the run up, an output file is not a file to write a catalogue into.
      ::CloseHandle(file);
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
HostStatus FolderAskedFor(std::wstring path) {
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  const DWORD attributes = ::GetFileAttributesW(Win32Path(path).c_str());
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
  if (!where.device && where.dosName.empty()) return FolderAskedFor(where.path);
  return Open(where, GENERIC_READ, OPEN_EXISTING, true, out);
}

HostStatus WindowsFileSystem::OpenWrite(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (!where.device && where.dosName.empty()) return FolderAskedFor(where.path);
  return Open(where, GENERIC_WRITE, OPEN_EXISTING, false, out);
}

HostStatus WindowsFileSystem::Create(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  HostStatus status = Resolve(dos_path, &where);
  if (!status.ok()) return status;
  if (where.device) return Open(where, GENERIC_WRITE, OPEN_EXISTING, false, out);
  if (where.dosName.empty()) return FolderAskedFor(where.path);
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
  if (!::ReadFile(file, buf, want, &read, nullptr)) {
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
    if (!::WriteFile(file, bytes + done, want, &written, nullptr)) {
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
  if (::GetFileType(file) != FILE_TYPE_DISK) return {};
  if (!::SetEndOfFile(file)) return LastFailure();
  return {};
}

HostStatus WindowsFileSystem::Close(int handle) {
  HANDLE file = HandleOf(handle);
  if (file == nullptr) return Failure(EBADF);
  handles_[static_cast<size_t>(handle - kFirstHandle)] = nullptr;
  const bool closed = ::CloseHandle(file) != 0;
  const HostStatus status = closed ? HostStatus{} : LastFailure();
  if (!replacements_.empty()) AbandonReplacement(handle);
  return status;
}

HostStatus WindowsFileSystem::CutBack(int handle, int64_t size) {
  HANDLE file = HandleOf(handle);
  if (file == nullptr) return Failure(EBADF);
  if (::GetFileType(file) != FILE_TYPE_DISK) return {};
  LARGE_INTEGER position;
  position.QuadPart = size;
  if (!::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    return LastFailure();
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Replacing a file in one step

namespace {

// Where an old file that is held open steps aside while its replacement takes its name.
std::wstring AsideName(const std::wstring& target) {
  const size_t slash = target.rfind(L'\\');
  return target.substr(0, slash + 1) + L"." + target.substr(slash + 1) + L".korvantx-old";
}

}  // namespace

bool WindowsFileSystem::OpenReplacement(const std::string& dos_path, OpenedFile* out) {
  HostPath where;
  if (!Resolve(dos_path, &where).ok() || where.device || where.dosName.empty()) return false;
  const DWORD folder_attributes = ::GetFileAttributesW(Win32Path(where.folder).c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
      (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // The old file's name as it stands on disk (the system matched it ignoring case), or the
  // upper-cased DOS name when there is none yet.
  std::wstring name = WideFromDos(UpperAscii(where.dosName));
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(Win32Path(where.path).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    ::FindClose(find);
    // A link, a folder or a file that must not be written: only writing in place (or refusing
    // as that does) keeps what they stand for.
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return false;
    }
    HANDLE old = ::CreateFileW(Win32Path(where.path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (old == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(old, &info) != 0;
    const bool disk = ::GetFileType(old) == FILE_TYPE_DISK;
    ::CloseHandle(old);
    // A file that other names share keeps its contents for all of them only when written
    // in place.
    if (!known || !disk || info.nNumberOfLinks > 1) return false;
    name = data.cFileName;
    attributes = data.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  const std::wstring temp = JoinHost(where.folder, L"." + name + L".korvantx-new");
  // What a killed run left behind goes first (a link of that name goes, not what it points
  // at); CREATE_NEW then makes sure the file written is the one made here.
  ::SetFileAttributesW(Win32Path(temp).c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(Win32Path(temp).c_str());
  ::DeleteFileW(Win32Path(AsideName(JoinHost(where.folder, name))).c_str());
  // Readers may look at it; DELETE sharing lets it be moved, or removed, while it is open.
  HANDLE file = ::CreateFileW(Win32Path(temp).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->handle = Keep(file);
  out->charDevice = false;
  replacements_[out->handle] = Replacement{temp, JoinHost(where.folder, name), attributes};
  return true;
}

HostStatus WindowsFileSystem::CommitReplacement(int handle) {
  auto found = replacements_.find(handle);
  if (found == replacements_.end()) return {};
  const Replacement replacement = std::move(found->second);
  replacements_.erase(found);
  HANDLE file = HandleOf(handle);
  FILE_BASIC_INFO basic{};  // times left at 0: unchanged
  basic.FileAttributes = replacement.attributes;
  const std::wstring temp = Win32Path(replacement.temp);
  const std::wstring target = Win32Path(replacement.target);
  bool moved = file != nullptr && ::FlushFileBuffers(file) &&
               ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) &&
               ::MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  DWORD code = moved ? 0 : (file == nullptr ? ERROR_INVALID_HANDLE : ::GetLastError());
  if (!moved && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
    // The system replaces no file that is open, even one shared for deletion: the old
    // catalogue may be this run's pointer file or a listing, or a reader may hold it. An open
    // file shared so can still be renamed, so it steps aside first and goes when its last
    // handle closes; for that moment no catalogue stands under the name.
    const std::wstring aside = Win32Path(AsideName(replacement.target));
    ::DeleteFileW(aside.c_str());
    if (::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      moved = ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      code = moved ? 0 : ::GetLastError();
      if (moved) {
        ::DeleteFileW(aside.c_str());
      } else {
        ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      }
    }
  }
  if (!moved) {
    bool in_folder = false;
    const int err = ErrnoFromWin32(code, &in_folder);
    // Shared for deletion, the open file goes as soon as its handle is closed.
    ::DeleteFileW(temp.c_str());
    return Failure(err, in_folder);
  }
  return {};
}

void WindowsFileSystem::AbandonReplacement(int handle) {
  auto found = replacements_.find(handle);
  if (found == replacements_.end()) return;
  ::DeleteFileW(Win32Path(found->second.temp).c_str());
  replacements_.erase(found);
}

// ---------------------------------------------------------------------------------------------
// Directory search

// The folder of the search under way: names matched by the system for a plain name, by the
// DOS rules over the whole folder for a pattern, since the system's wildcards differ from
// DOS's (and match short names too).
class WindowsFileSystem::SearchInFolder : public SearchFolder {
 public:
  explicit SearchInFolder(WindowsFileSystem& fs) : fs_(fs) {}

  bool Enter(const DosPath& path) override {
    fs_.search_folder_ = fs_.FolderOf(path);
    const DWORD attributes = ::GetFileAttributesW(Win32Path(fs_.search_folder_).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool IsFolder() override { return true; }

  FindStatus FindName(std::string_view name, uint16_t mask, FoundEntry* out) override {
    // Devices are opened by name, never found by a search.
    if (DosDeviceOf(name) != DosDevice::kNone) return FindStatus::kFileNotFound;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(
        Win32Path(JoinHost(fs_.search_folder_, WideFromDos(name))).c_str(), FindExInfoBasic,
        &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      return ::GetLastError() == ERROR_PATH_NOT_FOUND ? FindStatus::kPathNotFound
                                                      : FindStatus::kFileNotFound;
    }
    const bool found = MatchEntry(fs_.search_folder_, data, mask, out);
    ::FindClose(find);
    return found ? FindStatus::kFound : FindStatus::kFileNotFound;
  }

  FindStatus List(std::vector<std::string>* names) override {
    fs_.search_entries_.clear();
    names->clear();
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(Win32Path(JoinHost(fs_.search_folder_, L"*")).c_str(),
                                     FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      return ::GetLastError() == ERROR_PATH_NOT_FOUND ? FindStatus::kPathNotFound
                                                      : FindStatus::kNoMoreFiles;
    }
    do {
      FoundEntry entry;
      // Every attribute asked for here; Take applies the search's mask.
      if (MatchEntry(fs_.search_folder_, data, 0xFF, &entry)) {
        names->push_back(entry.name);
        fs_.search_entries_.emplace(entry.name, std::move(entry));
      }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::sort(names->begin(), names->end());
    return FindStatus::kFound;
  }

  bool Take(const std::string& name, uint16_t mask, FoundEntry* out) override {
    auto found = fs_.search_entries_.find(name);
    if (found == fs_.search_entries_.end()) return false;
    if ((found->second.attributes & 0x16 & ~mask) != 0) return false;
    *out = found->second;
    return true;
  }

 private:
  WindowsFileSystem& fs_;
};

FindStatus WindowsFileSystem::FindFirst(std::string_view dos_pattern, uint16_t mask,
                                        FoundEntry* out) {
  SearchInFolder folder(*this);
  return search_.First(*this, folder, dos_pattern, mask, out);
}

FindStatus WindowsFileSystem::FindNext(FoundEntry* out) {
  SearchInFolder folder(*this);
  return search_.Next(folder, out);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

std::string WindowsFileSystem::HostPathOf(const std::string& dos_path) {
  DosPath dos;
  if (ParseDosPath(*this, dos_path, &dos) != DosPathStatus::kOk) return "";
  // The path an opening resolves (the system matches the names), each part as the system
  // spells it on disk; once one is missing, the parts below it cannot be found either and
  // stand as the DOS path has them.
  HostPath where;
  Resolve(dos, &where);
  if (where.device) return where.console ? "CON" : DosFromWide(where.path);
  std::wstring path = drives_.Folder(dos.drive);
  bool matching = true;
  for (const std::string& part : dos.parts) {
    std::wstring name = WideFromDos(part);
    if (matching && !HasDosWildcards(part) && DosDeviceOf(part) == DosDevice::kNone) {
      WIN32_FIND_DATAW data;
      HANDLE find = ::FindFirstFileExW(Win32Path(JoinHost(path, name)).c_str(), FindExInfoBasic,
                                       &data, FindExSearchNameMatch, nullptr, 0);
      if (find != INVALID_HANDLE_VALUE) {
        name = data.cFileName;
        ::FindClose(find);
      } else {
        matching = false;
      }
    } else {
      matching = false;
    }
    path = JoinHost(path, name);
  }
  // A drive's folder is shown without the separator at its end, the root of a real drive
  // ("C:\\") whole; a DOS path below the root that ends in "\\" asks for a folder, and the host
  // path shown says so too.
  if (!dos.parts.empty() && dos.endsInSeparator) {
    path = JoinHost(path, L"");
  } else if (path.size() > 3 && path.back() == L'\\') {
    path.pop_back();
  }
  return DosFromWide(path);
}

std::string WindowsFileSystem::DriveMappingOf(char drive) const {
  return drives_.MappingOf(drive);
}

std::unique_ptr<FileSystem> FileSystemForProcess(std::string* why) {
  return WindowsFileSystem::FromProcess(why);
}

}  // namespace korvantx::host
