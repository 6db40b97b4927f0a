// The drive table of the Windows file system and how a DOS path becomes a host path.
#include <windows.h>

#include "host/ascii.h"
#include "host/help_text.h"
#include "host/windows/win32.h"
#include "host/windows/windows_file_system.h"

namespace korvantx::host {

namespace {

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

}  // namespace

// The long-path prefix where a path needs it (win32.h).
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

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The absolute form of a folder, with "\" at its end: relative folders are taken from `cwd`.
std::wstring AbsoluteFolder(const std::wstring& folder, const std::wstring& cwd) {
  std::wstring joined;
  const bool has_drive = folder.size() >= 2 && folder[1] == L':';
  if ((has_drive && folder.size() >= 3 && IsSeparator(folder[2])) ||
      (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1]))) {
    joined = folder;  // C:\BBS or \\server\share
  } else if (!folder.empty() && IsSeparator(folder[0])) {
    joined = cwd.substr(0, 2) + folder;  // \BBS: on the working directory's drive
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drive table

std::unique_ptr<WindowsFileSystem> WindowsFileSystem::Make(const EnvLookup& env,
                                                           uint32_t system_drives,
                                                           const std::wstring& cwd,
                                                           std::string* error, Win32Calls* calls) {
  std::unique_ptr<WindowsFileSystem> fs(new WindowsFileSystem);
  fs->calls_ = calls != nullptr ? calls : &RealWin32Calls();
  const auto own = [system_drives](char letter) {
    return ((system_drives >> (letter - 'A')) & 1u) != 0
               ? std::wstring(1, static_cast<wchar_t>(letter)) + L":\\"
               : std::wstring();
  };
  const std::optional<std::wstring> c = env(L"KORVANTX_DRIVE_C");
  fs->c_mapped_ = c.has_value() && !c->empty();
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
      HANDLE find = calls_->FindFirstFileExW(Win32Path(JoinHost(path, name)).c_str(), &data);
      if (find != INVALID_HANDLE_VALUE) {
        name = data.cFileName;
        calls_->FindClose(find);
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
  // C: left as the real drive is seldom where a board copied from an old machine lies.
  if (drive == 'C' && !c_mapped_ && DriveExists('C')) {
    return drives_.MappingOf(drive) +
           " while it is not mapped: set KORVANTX_DRIVE_C to the board's folder";
  }
  std::string mapping = drives_.MappingOf(drive);
  // A folder that is not there (a disk or share not connected, a value mistyped): the likely
  // cause of every failure on that drive.
  if (DriveExists(drive)) {
    const DWORD attributes = calls_->GetFileAttributesW(Win32Path(DriveFolder(drive)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      mapping += MissingDriveFolderNote(drive);
    }
  }
  return mapping;
}

}  // namespace korvantx::host
