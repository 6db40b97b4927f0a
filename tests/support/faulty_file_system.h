// A FileSystem for tests that forwards every call to another one and makes chosen calls fail.
//
// Faults are set per operation and stay until healed. A fault may be limited to DOS paths
// that contain a given text, and to a number of calls. Handle operations (Read, Write,
// TruncateHere, Close) know the DOS path their handle was opened under through this wrapper,
// so a fault for "MASTER.CAT" hits the writes of the catalogue file only.
//
//   FaultyFileSystem faulty(&real);
//   SetFiles(&faulty);
//   faulty.LimitWrites(600);                          // the disk is full after 600 bytes
//   faulty.FailOpenRead(EACCES, false, "AREA7.LST");    // only that listing file
//   faulty.FailTruncate(EIO);
//   faulty.UpsetCall(17, Upset::kFail, EIO);            // the 17th call of the run, whatever it is
//   faulty.ShortenReads({1, 7, 300});                   // reads of 1, 7, 300, 1, ... bytes at most
#ifndef KORVANTX_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
#define KORVANTX_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file_system.h"

namespace korvantx::host {

class FaultyFileSystem : public FileSystem {
 public:
  // How many calls of each kind reached this wrapper (failed ones included).
  struct Calls {
    int openRead = 0, openWrite = 0, create = 0, read = 0, write = 0, truncate = 0, close = 0,
        findFirst = 0, findNext = 0, openReplacement = 0, commitReplacement = 0, cutBack = 0,
        readAhead = 0, readAheadAreas = 0, stopReadAhead = 0;
  };

  // The calls a FileSystem takes, as the call log names them.
  enum class Op {
    kOpenRead,
    kOpenWrite,
    kCreate,
    kRead,
    kWrite,
    kTruncate,
    kClose,
    kOpenReplacement,
    kCommitReplacement,
    kCutBack,
    kFindFirst,
    kFindNext,
    kLockForWriting,
  };
  static const char* OpName(Op op) {
    static const char* const names[] = {"OpenRead",      "OpenWrite",       "Create",
                                        "Read",          "Write",           "TruncateHere",
                                        "Close",         "OpenReplacement", "CommitReplacement",
                                        "CutBack",       "FindFirst",       "FindNext",
                                        "LockForWriting"};
    return names[static_cast<int>(op)];
  }
  // How UpsetCall upsets one call.
  enum class Upset {
    kFail,   // the call fails without reaching the base: `err` for a call that reports an
             // errno, "no such file" for a search, "cannot replace" for OpenReplacement
    kShort,  // a read or write moves about half the bytes asked (a read of 1 byte: none is
             // not possible, so it is passed); other calls are passed unchanged
  };

  explicit FaultyFileSystem(FileSystem* base) : base_(base) {}

  // Every call that reaches this wrapper is numbered from 1 in the order made, and logged.
  const std::vector<Op>& log() const { return log_; }
  // The DOS path of each logged call: the path it was given, or the one its handle was
  // opened under ("" for FindNext).
  const std::vector<std::string>& log_paths() const { return logPaths_; }
  // Upsets the call numbered `number` (one call only; 0 upsets none).
  void UpsetCall(size_t number, Upset how, int err = EIO) {
    upsetNumber_ = number;
    upsetHow_ = how;
    upsetErr_ = err;
  }
  // Every read asks the base for at most the next size of `sizes`, taken in turn and over
  // again, as a pipe, a network file system or a signal can cut reads short. Empty: whole reads.
  void ShortenReads(std::vector<size_t> sizes) {
    readSizes_ = std::move(sizes);
    nextReadSize_ = 0;
  }

  // Every later matching call fails with `err` (an errno). A fault applies to the DOS paths
  // that contain `pathPart` (every path when it is empty) and to the next `times` matching
  // calls (-1: all of them). Setting a fault again replaces the old one of that operation.

  // The opening fails without reaching the base; nothing is opened.
  void FailOpenRead(int err, bool inFolder = false, std::string pathPart = "", int times = -1) {
    openRead_ = Fault{err, inFolder, std::move(pathPart), times};
  }
  void FailOpenWrite(int err, bool inFolder = false, std::string pathPart = "", int times = -1) {
    openWrite_ = Fault{err, inFolder, std::move(pathPart), times};
  }
  void FailCreate(int err, bool inFolder = false, std::string pathPart = "", int times = -1) {
    create_ = Fault{err, inFolder, std::move(pathPart), times};
  }
  // The read fails without reaching the base (*got is 0).
  void FailRead(int err, std::string pathPart = "", int times = -1) {
    read_ = Fault{err, false, std::move(pathPart), times};
  }
  // The write fails without writing anything (*wrote is 0).
  void FailWrite(int err, std::string pathPart = "", int times = -1) {
    write_ = Fault{err, false, std::move(pathPart), times};
  }
  void FailTruncate(int err, std::string pathPart = "", int times = -1) {
    truncate_ = Fault{err, false, std::move(pathPart), times};
  }
  // The handle is still closed in the base (nothing leaks); `err` is reported.
  void FailClose(int err, std::string pathPart = "", int times = -1) {
    close_ = Fault{err, false, std::move(pathPart), times};
  }
  // OpenReplacement reports that the file cannot be replaced (any `err` other than 0 does),
  // so the caller writes in place.
  void FailOpenReplacement(int err, std::string pathPart = "", int times = -1) {
    openReplacement_ = Fault{err, false, std::move(pathPart), times};
  }
  // CommitReplacement fails without reaching the base: the replacement is abandoned there (the
  // base's Close removes it) and the old file stays.
  void FailCommitReplacement(int err, std::string pathPart = "", int times = -1) {
    commitReplacement_ = Fault{err, false, std::move(pathPart), times};
  }
  void FailCutBack(int err, std::string pathPart = "", int times = -1) {
    cutBack_ = Fault{err, false, std::move(pathPart), times};
  }
  // Openings pass on nothing of what they learnt of the file (OpenedFile::status), as on a
  // host whose opening takes no status: every lookup of a file just opened then searches.
  void HideOpenStatus(bool hide = true) { hideOpenStatus_ = hide; }
  // FindFirst or FindNext reports `status` without searching.
  void FailFindFirst(FindStatus status) { findFirst_ = status; }
  void FailFindNext(FindStatus status) { findNext_ = status; }

  // A disk with `bytes` bytes left for the files whose path contains `pathPart`: writes pass
  // until the limit; the write that crosses it writes what fits and reports that short count
  // with status `err` (0 reports only the short count, as DOS does on a full disk); every later
  // write writes nothing.
  void LimitWrites(size_t bytes, int err = ENOSPC, std::string pathPart = "") {
    writeLimit_ = bytes;
    writeLimitErr_ = err;
    writeLimitPath_ = std::move(pathPart);
  }

  // Removes every fault and the write limit; the counters stay.
  void Heal() {
    openRead_ = openWrite_ = create_ = read_ = write_ = truncate_ = close_ = Fault{};
    openReplacement_ = commitReplacement_ = cutBack_ = Fault{};
    findFirst_.reset();
    findNext_.reset();
    writeLimit_.reset();
  }

  const Calls& calls() const { return calls_; }
  // Handles opened through this wrapper and not closed yet.
  size_t open_handles() const { return handles_.size(); }
  // The DOS path a handle was opened under ("" when not opened through this wrapper).
  std::string PathOf(int handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? std::string() : it->second;
  }
  size_t bytes_written() const { return bytesWritten_; }

  bool DriveExists(char drive) const override { return base_->DriveExists(drive); }
  char CurrentDrive() const override { return base_->CurrentDrive(); }
  bool CurrentDirectory(char drive, std::string* dir) const override {
    return base_->CurrentDirectory(drive, dir);
  }

  HostStatus OpenRead(const std::string& dos_path, OpenedFile* out) override {
    ++calls_.openRead;
    if (Upsets(Op::kOpenRead, dos_path)) return HostStatus{upsetErr_, false};
    const HostStatus status = Open(openRead_, dos_path, out, &FileSystem::OpenRead);
    if (hideOpenStatus_) out->statusKnown = false;
    return status;
  }
  HostStatus OpenWrite(const std::string& dos_path, OpenedFile* out) override {
    ++calls_.openWrite;
    if (Upsets(Op::kOpenWrite, dos_path)) return HostStatus{upsetErr_, false};
    return Open(openWrite_, dos_path, out, &FileSystem::OpenWrite);
  }
  HostStatus Create(const std::string& dos_path, OpenedFile* out) override {
    ++calls_.create;
    if (Upsets(Op::kCreate, dos_path)) return HostStatus{upsetErr_, false};
    return Open(create_, dos_path, out, &FileSystem::Create);
  }

  bool InputReady(int handle) override { return base_->InputReady(handle); }
  HostStatus Read(int handle, void* buf, size_t n, size_t* got) override {
    ++calls_.read;
    const bool upset = Upsets(Op::kRead, PathOf(handle));
    if (upset && upsetHow_ == Upset::kFail) {
      *got = 0;
      return HostStatus{upsetErr_, false};
    }
    if (Hits(read_, PathOf(handle))) {
      *got = 0;
      return HostStatus{read_.err, false};
    }
    if (upset && n > 1) n /= 2;
    if (!readSizes_.empty()) {
      n = std::min(n, std::max<size_t>(1, readSizes_[nextReadSize_]));
      nextReadSize_ = (nextReadSize_ + 1) % readSizes_.size();
    }
    return base_->Read(handle, buf, n, got);
  }

  HostStatus Write(int handle, const void* buf, size_t n, size_t* wrote) override {
    ++calls_.write;
    const std::string path = PathOf(handle);
    const bool upset = Upsets(Op::kWrite, path);
    if (upset && upsetHow_ == Upset::kFail) {
      *wrote = 0;
      return HostStatus{upsetErr_, false};
    }
    if (upset) {
      // A short count with no error, as a full disk gives it.
      size_t done = 0;
      HostStatus status;
      if (n / 2 > 0) status = base_->Write(handle, buf, n / 2, &done);
      bytesWritten_ += done;
      *wrote = done;
      return status;
    }
    if (Hits(write_, path)) {
      *wrote = 0;
      return HostStatus{write_.err, false};
    }
    size_t allowed = n;
    bool limited = writeLimit_ && Contains(path, writeLimitPath_) && n > *writeLimit_;
    if (limited) allowed = *writeLimit_;
    size_t done = 0;
    HostStatus status;
    if (allowed > 0) status = base_->Write(handle, buf, allowed, &done);
    if (writeLimit_ && Contains(path, writeLimitPath_)) {
      *writeLimit_ -= std::min(done, *writeLimit_);
    }
    bytesWritten_ += done;
    *wrote = done;
    if (limited && status.ok()) status = HostStatus{writeLimitErr_, false};
    return status;
  }

  HostStatus TruncateHere(int handle) override {
    ++calls_.truncate;
    if (Upsets(Op::kTruncate, PathOf(handle))) return HostStatus{upsetErr_, false};
    if (Hits(truncate_, PathOf(handle))) return HostStatus{truncate_.err, false};
    return base_->TruncateHere(handle);
  }

  HostStatus Close(int handle) override {
    ++calls_.close;
    const std::string path = PathOf(handle);
    handles_.erase(handle);
    HostStatus status = base_->Close(handle);
    if (Upsets(Op::kClose, path)) return HostStatus{upsetErr_, false};
    if (Hits(close_, path)) return HostStatus{close_.err, false};
    return status;
  }

  HostStatus LockForWriting(const std::string& dos_path, std::string* holder) override {
    if (Upsets(Op::kLockForWriting, dos_path)) return HostStatus{upsetErr_, false};
    return base_->LockForWriting(dos_path, holder);
  }
  void GiveUpWriteLocks() override { base_->GiveUpWriteLocks(); }
  bool OpenReplacement(const std::string& dos_path, OpenedFile* out) override {
    ++calls_.openReplacement;
    if (Upsets(Op::kOpenReplacement, dos_path)) return false;
    if (Hits(openReplacement_, dos_path)) return false;
    if (!base_->OpenReplacement(dos_path, out)) return false;
    handles_[out->handle] = dos_path;
    return true;
  }
  HostStatus CommitReplacement(int handle) override {
    ++calls_.commitReplacement;
    if (Upsets(Op::kCommitReplacement, PathOf(handle))) return HostStatus{upsetErr_, false};
    if (Hits(commitReplacement_, PathOf(handle))) return HostStatus{commitReplacement_.err, false};
    return base_->CommitReplacement(handle);
  }
  HostStatus CutBack(int handle, int64_t size) override {
    ++calls_.cutBack;
    if (Upsets(Op::kCutBack, PathOf(handle))) return HostStatus{upsetErr_, false};
    if (Hits(cutBack_, PathOf(handle))) return HostStatus{cutBack_.err, false};
    return base_->CutBack(handle, size);
  }

  FindStatus FindFirst(std::string_view dos_pattern, uint16_t mask, FoundEntry* out) override {
    ++calls_.findFirst;
    if (Upsets(Op::kFindFirst, std::string(dos_pattern))) return FindStatus::kFileNotFound;
    if (findFirst_) return *findFirst_;
    return base_->FindFirst(dos_pattern, mask, out);
  }
  FindStatus FindNext(FoundEntry* out) override {
    ++calls_.findNext;
    if (Upsets(Op::kFindNext, "")) return FindStatus::kNoMoreFiles;
    if (findNext_) return *findNext_;
    return base_->FindNext(out);
  }

  void ReadAhead(int handle, const FoundEntry* status, std::string_view dos_folder) override {
    ++calls_.readAhead;
    base_->ReadAhead(handle, status, dos_folder);
  }
  void ReadAheadAreas(const AreaHint& hint) override {
    ++calls_.readAheadAreas;
    base_->ReadAheadAreas(hint);
  }
  void EntryLine(int64_t line) override { base_->EntryLine(line); }
  void StopReadAhead() override {
    ++calls_.stopReadAhead;
    base_->StopReadAhead();
  }

  std::string HostPathOf(const std::string& dos_path) override {
    return base_->HostPathOf(dos_path);
  }
  std::string DriveMappingOf(char drive) const override { return base_->DriveMappingOf(drive); }
  EntryKind KindOf(const std::string& host_path, std::string* link_target) const override {
    return base_->KindOf(host_path, link_target);
  }

 private:
  struct Fault {
    int err = 0;  // 0: no fault
    bool inFolder = false;
    std::string pathPart;
    int times = -1;
  };
  using OpenCall = HostStatus (FileSystem::*)(const std::string&, OpenedFile*);

  // Logs the call; true when it is the one UpsetCall named. A short read or write only makes
  // sense for those two calls; every other call is upset by failing it.
  bool Upsets(Op op, const std::string& path) {
    log_.push_back(op);
    logPaths_.push_back(path);
    if (log_.size() != upsetNumber_) return false;
    return upsetHow_ == Upset::kFail || op == Op::kRead || op == Op::kWrite;
  }

  static bool Contains(const std::string& path, const std::string& part) {
    return part.empty() || path.find(part) != std::string::npos;
  }

  // True when `fault` applies to this call; counts the call against the fault's times.
  static bool Hits(Fault& fault, const std::string& path) {
    if (fault.err == 0 || fault.times == 0 || !Contains(path, fault.pathPart)) return false;
    if (fault.times > 0) --fault.times;
    return true;
  }

  HostStatus Open(Fault& fault, const std::string& dos_path, OpenedFile* out, OpenCall call) {
    if (Hits(fault, dos_path)) return HostStatus{fault.err, fault.inFolder};
    HostStatus status = (base_->*call)(dos_path, out);
    if (status.ok()) handles_[out->handle] = dos_path;
    return status;
  }

  FileSystem* base_;
  Fault openRead_, openWrite_, create_, read_, write_, truncate_, close_;
  Fault openReplacement_, commitReplacement_, cutBack_;
  bool hideOpenStatus_ = false;
  std::optional<FindStatus> findFirst_, findNext_;
  std::optional<size_t> writeLimit_;
  int writeLimitErr_ = ENOSPC;
  std::string writeLimitPath_;
  std::map<int, std::string> handles_;
  Calls calls_;
  size_t bytesWritten_ = 0;
  std::vector<Op> log_;
  std::vector<std::string> logPaths_;
  size_t upsetNumber_ = 0;
  Upset upsetHow_ = Upset::kFail;
  int upsetErr_ = EIO;
  std::vector<size_t> readSizes_;
  size_t nextReadSize_ = 0;
};

}  // namespace korvantx::host

#endif  // KORVANTX_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_H_
