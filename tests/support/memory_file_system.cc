/*
 * Keeps a DOS-style disk in maps, so code under test meets files, handles and host errors without
 * touching the real one. A test sets up drives, folders and files first. Opening a path then
 * yields a handle that stores the path and a position, and later calls look the file up again by
 * that path, so handles on one path share its contents but not their position. Calls that can be
 * made to fail ask TakeFault before they touch any file data.
 */
#include "support/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvantx::testing {

using host::HostStatus;

void MemoryFileSystem::AddDrive(char drive, std::string current) {
  drives_[drive] = current;
  // The root is stored with its backslash, "C:\", the one folder path that ends in one. Parent
  // returns the same form, so lookups of files in the root match.
  folders_.insert(std::string(1, drive) + ":\\");
  std::string path = std::string(1, drive) + ":\\" + current;
  if (!current.empty()) AddFolder(path);
}

void MemoryFileSystem::AddFolder(const std::string& path) {
  std::string parent = Parent(path);
  // Recursion climbs until a known folder or the root, whose parent is "". For "C:\A\B" it adds
  // "C:\", "C:\A", then the path itself. It does not touch drives_, so a folder alone does not
  // make its drive exist.
  if (!parent.empty() && !FolderExists(parent)) AddFolder(parent);
  folders_.insert(path);
}

void MemoryFileSystem::PutFile(const std::string& path, std::string contents, Kind kind,
                               bool readOnly) {
  AddFolder(Parent(path));
  files_[path] = File{std::move(contents), kind, readOnly};
}

std::string MemoryFileSystem::Contents(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second.contents;
}

void MemoryFileSystem::FailNext(Call call, int err, bool inFolder) {
  // One fault is held per kind of call; setting another before it is taken replaces it.
  faults_[call] = Fault{err, inFolder};
}

// Removes the fault as it hands it over, so the following call of that kind runs normally. When
// none is waiting, *status is left alone.
bool MemoryFileSystem::TakeFault(Call call, HostStatus* status) {
  auto it = faults_.find(call);
  if (it == faults_.end()) return false;
  *status = HostStatus{it->second.err, it->second.inFolder};
  faults_.erase(it);
  return true;
}

bool MemoryFileSystem::FolderExists(const std::string& path) const {
  return folders_.count(path) != 0;
}

// "C:\BBS\X" -> "C:\BBS"; "C:\X" -> "C:\"; "C:\" -> "".
std::string MemoryFileSystem::Parent(const std::string& path) {
  if (path.size() <= 3) return std::string();
  size_t at = path.rfind('\\');
  if (at == std::string::npos) return std::string();
  // A backslash at index 2 is the root's own and must stay: "C:\X" gives "C:\", not "C:".
  return at == 2 ? path.substr(0, 3) : path.substr(0, at);
}

size_t MemoryFileSystem::DiskUsed() const {
  size_t used = 0;
  for (const auto& [path, file] : files_) {
    // Devices and FIFOs take no disk space, so writing to them never fills the disk.
    if (file.kind == Kind::kRegular) used += file.contents.size();
  }
  return used;
}

HostStatus MemoryFileSystem::Opened(const std::string& path, host::OpenedFile* out) {
  // Numbers only go up and are not reused, so a handle used after Close gives EBADF rather than
  // reaching a newer file.
  const int handle = nextHandle_++;
  handles_[handle] = Handle{path, 0};
  out->handle = handle;
  out->charDevice = files_[path].kind == Kind::kCharDevice;
  return HostStatus{};
}

bool MemoryFileSystem::DriveExists(char drive) const { return drives_.count(drive) != 0; }

bool MemoryFileSystem::CurrentDirectory(char drive, std::string* dir) const {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return false;
  *dir = it->second;
  return true;
}

HostStatus MemoryFileSystem::OpenRead(const std::string& dos_path, host::OpenedFile* out) {
  HostStatus status;
  if (TakeFault(Call::kOpenRead, &status)) return status;
  if (FolderExists(dos_path)) return HostStatus{EISDIR, false};
  // The true flag marks a missing folder, as against a missing file in a folder that exists. Both
  // carry ENOENT, so the flag alone separates them.
  if (!FolderExists(Parent(dos_path))) return HostStatus{ENOENT, true};
  auto it = files_.find(dos_path);
  if (it == files_.end() || it->second.kind == Kind::kFifo) return HostStatus{ENOENT, false};
  return Opened(dos_path, out);
}

HostStatus MemoryFileSystem::OpenWrite(const std::string& dos_path, host::OpenedFile* out) {
  HostStatus status;
  if (TakeFault(Call::kOpenWrite, &status)) return status;
  if (FolderExists(dos_path)) return HostStatus{EISDIR, false};
  if (!FolderExists(Parent(dos_path))) return HostStatus{ENOENT, true};
  auto it = files_.find(dos_path);
  if (it == files_.end()) return HostStatus{ENOENT, false};
  if (it->second.readOnly) return HostStatus{EACCES, false};
  return Opened(dos_path, out);
}

HostStatus MemoryFileSystem::Create(const std::string& dos_path, host::OpenedFile* out) {
  HostStatus status;
  if (TakeFault(Call::kCreate, &status)) return status;
  if (!FolderExists(Parent(dos_path))) return HostStatus{ENOENT, true};
  // A fresh entry replaces one already at this path, so the file starts empty, regular and
  // writable.
  files_[dos_path] = File{};
  return Opened(dos_path, out);
}

bool MemoryFileSystem::InputReady(int handle) {
  auto it = handles_.find(handle);
  if (!keysComeLater_ || it == handles_.end()) return true;
  return files_[it->second.path].kind != Kind::kCharDevice;
}

HostStatus MemoryFileSystem::Read(int handle, void* buf, size_t n, size_t* got) {
  *got = 0;
  // Logged before the fault and handle checks, so failed reads are counted too.
  readSizes_.push_back(n);
  HostStatus status;
  if (TakeFault(Call::kRead, &status)) return status;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return HostStatus{EBADF, false};
  const std::string& contents = files_[it->second.path].contents;
  // The inner min keeps the unsigned subtraction from wrapping when the file was cut below this
  // position through another handle. With 10 bytes, position 8 and n 64, count is 2; at position
  // 12 it is 0, which reads as the end of the file.
  const size_t count =
      std::min(n, contents.size() - std::min(contents.size(), it->second.position));
  std::memcpy(buf, contents.data() + it->second.position, count);
  it->second.position += count;
  *got = count;
  return HostStatus{};
}

HostStatus MemoryFileSystem::Write(int handle, const void* buf, size_t n, size_t* wrote) {
  *wrote = 0;
  writeSizes_.push_back(n);
  HostStatus status;
  if (TakeFault(Call::kWrite, &status)) return status;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return HostStatus{EBADF, false};
  File& file = files_[it->second.path];
  size_t count = n;
  if (file.kind == Kind::kRegular) {
    const size_t used = DiskUsed();
    // Space may be set below what is already used, and the test then gives 0 instead of a wrapped
    // huge number. With space 10 and 6 bytes used, appending 8 writes 4 and succeeds; the next
    // write gets ENOSPC.
    const size_t room = diskSpace_ > used ? diskSpace_ - used : 0;
    if (room == 0 && n > 0) return HostStatus{ENOSPC, false};
    count = std::min(n, room);
  }
  std::string& contents = file.contents;
  const size_t at = it->second.position;
  // Grows the file only when the write passes its end, so overwriting the middle keeps the tail. A
  // gap before the position is filled with zero bytes.
  if (contents.size() < at + count) contents.resize(at + count);
  std::memcpy(contents.data() + at, buf, count);
  it->second.position += count;
  *wrote = count;
  return HostStatus{};
}

HostStatus MemoryFileSystem::TruncateHere(int handle) {
  HostStatus status;
  if (TakeFault(Call::kTruncate, &status)) return status;
  auto it = handles_.find(handle);
  if (it == handles_.end()) return HostStatus{EBADF, false};
  File& file = files_[it->second.path];
  if (file.kind != Kind::kRegular) return HostStatus{EINVAL, false};
  file.contents.resize(it->second.position);
  return HostStatus{};
}

// Sets the length and moves this handle's position to it, so the next write continues at the cut.
// Devices and FIFOs succeed unchanged, where TruncateHere refuses them. size must not be negative.
HostStatus MemoryFileSystem::CutBack(int handle, int64_t size) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return HostStatus{EBADF, false};
  File& file = files_[it->second.path];
  if (file.kind != Kind::kRegular) return HostStatus{};
  file.contents.resize(static_cast<size_t>(size));
  it->second.position = static_cast<size_t>(size);
  return HostStatus{};
}

HostStatus MemoryFileSystem::Close(int handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return HostStatus{EBADF, false};
  // The handle goes before the fault is looked at, so a close made to fail still releases it and
  // openHandles() drops.
  handles_.erase(it);
  HostStatus status;
  if (TakeFault(Call::kClose, &status)) return status;
  return HostStatus{};
}

host::FindStatus MemoryFileSystem::FindFirst(std::string_view, uint16_t, host::FoundEntry*) {
  return host::FindStatus::kFileNotFound;
}

host::FindStatus MemoryFileSystem::FindNext(host::FoundEntry*) {
  return host::FindStatus::kNoMoreFiles;
}

}  // namespace korvantx::testing
