// Fuzz target: a whole run in process over a small board in a temporary folder, whose pointer
// file and one listing are the input. Every run must end through FinishRun with one of the
// documented exit statuses, leave no descriptor open and no replacement file behind, and
// leave a MASTER.CAT made only of whole catalogue lines.
//
// Input: the pointer file, then the separator line "--8<--" (LF or CR LF ended), then the
// listing C:\BBS\FILES\AREA.LST. Without the separator the whole input is the pointer file and
// the listing is empty. Drive C: is the temporary folder and nothing else is mapped, so no
// input reaches a file outside it. Run it without a controlling terminal (setsid): a pointer
// line may name CON, and the run must never wait for a key.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/linux/files/linux_file_system.h"
#include "support/catalog_in_process.h"
#include "support/console_capture.h"
#include "support/faulty_file_system.h"

namespace korvantx {
namespace {

std::string g_root;  // the temporary folder behind drive C:
// Standard error as it was at start, for this harness's own messages and the sanitizers'
// reports; during a run standard error is /dev/null, so the run's own lines do not flood
// the fuzzer's log.
int g_stderr = 2;
int g_null = -1;

const char kOldCatalogue[] =
    "OLD.ZIP      01/01/90   1       OLD                                           1\r\n";

void Write(const std::string& relative, std::string_view bytes) {
  std::filesystem::path path(g_root + "/" + relative);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const std::string& relative) {
  std::ifstream in(g_root + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries(const std::string& relative) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(g_root + "/" + relative)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  ::dup2(g_stderr, 2);
  std::fprintf(stderr, "catalog_run_fuzz: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Checks that `cat` is made of whole catalogue lines: for every entry the file name (no blank,
// no line end) and blanks up to column 13 (none after a 13-character name), or a longer name,
// a line end and blanks to column 13; the date as
// NN/NN/NN; blanks to column 23; the size with its sign position; blanks to column 31, or a
// line end and blanks to column 31 when the size reaches past it; the uploader (at most 40
// bytes, a blank first, no trailing blank, no lower-case letter); blanks to column 75; the
// area label (at least three characters, right-aligned digits); CR LF. An uploader may hold
// line-end bytes of its own, so where it ends is found by trying each length.
class CatalogueLayout {
 public:
  explicit CatalogueLayout(std::string_view cat) : cat_(cat) {}
  bool Whole() { return Entries(0); }

 private:
  bool Entries(size_t at) {
    if (at == cat_.size()) return true;
    if (failed_.count(at)) return false;
    std::optional<size_t> tail = Fixed(at);
    if (tail) {
      for (size_t len = 0; len <= 40 && *tail + len <= cat_.size(); ++len) {
        std::optional<size_t> next = Rest(*tail, len);
        if (next && Entries(*next)) return true;
      }
    }
    failed_.insert(at);
    return false;
  }

  bool Blanks(size_t at, size_t count) const {
    if (at + count > cat_.size()) return false;
    for (size_t i = 0; i < count; ++i) {
      if (cat_[at + i] != ' ') return false;
    }
    return true;
  }
  bool LineEnd(size_t at) const { return cat_.substr(at, 2) == "\r\n"; }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // NN/NN/NN at `at`.
  bool Date(size_t at) const {
    if (at + 8 > cat_.size()) return false;
    for (size_t i = 0; i < 8; ++i) {
      const bool slash = i == 2 || i == 5;
      if (slash ? cat_[at + i] != '/' : !Digit(cat_[at + i])) return false;
    }
    return true;
  }

  // File name, date and size of the entry at `at`; the position where its uploader begins.
  std::optional<size_t> Fixed(size_t at) const {
    size_t p = at;
    while (p < cat_.size() && cat_[p] != ' ' && cat_[p] != '\r' && cat_[p] != '\n') ++p;
    const size_t name = p - at;
    if (name == 0) return std::nullopt;
    if (name < 13) {
      // Blanks up to the date.
      if (!Blanks(p, 13 - name)) return std::nullopt;
      p += 13 - name;
    } else if (Date(at + 13)) {
      // A name of 13 characters touches the date.
      p = at + 13;
    } else {
      // A longer one ends the line; the date follows on the next.
      if (!LineEnd(p) || !Blanks(p + 2, 13)) return std::nullopt;
      p += 15;
    }
    if (!Date(p)) return std::nullopt;
    p += 8;
    if (!Blanks(p, 2)) return std::nullopt;
    p += 2;
    if (p >= cat_.size() || (cat_[p] != ' ' && cat_[p] != '-')) return std::nullopt;
    const size_t size = p;
    ++p;
    while (p < cat_.size() && Digit(cat_[p])) ++p;
    const size_t width = p - size;
    if (width < 2) return std::nullopt;
    if (23 + width <= 31) {
      if (!Blanks(p, 31 - 23 - width)) return std::nullopt;
      p += 31 - 23 - width;
    } else {
      if (!LineEnd(p) || !Blanks(p + 2, 31)) return std::nullopt;
      p += 33;
    }
    return p;
  }

  // The column after `text` written from `column` on a file channel: a CR sets it to 0, a
  // byte of 20h or above adds 1, any other byte leaves it.
  static unsigned ColumnAfter(std::string_view text, unsigned column) {
    for (char c : text) {
      const unsigned char b = static_cast<unsigned char>(c);
      if (b == '\r')
        column = 0;
      else if (b >= 0x20)
        column = (column + 1) % 256;
    }
    return column;
  }

  // Uploader of `len` bytes at `at` (column 31), the blanks up to the label at column 75, the
  // label and CR LF; the position after them.
  std::optional<size_t> Rest(size_t at, size_t len) const {
    std::string_view uploader = cat_.substr(at, len);
    if (len > 0 && (uploader.front() != ' ' || uploader.back() == ' ')) return std::nullopt;
    for (char c : uploader) {
      if (c >= 'a' && c <= 'z') return std::nullopt;
    }
    const unsigned column = ColumnAfter(uploader, 31);
    if (column > 75) return std::nullopt;  // 40 bytes from column 31 never reach it
    size_t p = at + len;
    if (!Blanks(p, 75 - column)) return std::nullopt;
    p += 75 - column;
    // The label: a number right-aligned in three columns, or wider.
    const size_t labelFrom = p;
    while (p < cat_.size() && cat_[p] == ' ') ++p;
    const size_t digitsFrom = p;
    while (p < cat_.size() && Digit(cat_[p])) ++p;
    const size_t digits = p - digitsFrom;
    if (digits == 0 || !LineEnd(p)) return std::nullopt;
    if (p - labelFrom != std::max<size_t>(3, digits)) return std::nullopt;
    return p + 2;
  }

  std::string_view cat_;
  std::set<size_t> failed_;
};

// The fixed part of the board: files of every kind a listing may name.
void MakeBoard() {
  Write("BBS/Files/a.zip", "a");
  Write("BBS/Files/B.ZIP", "bb");
  Write("BBS/Files/Mixed.Txt", "mixed case");
  Write("BBS/Files/VeryLongFileName.zip", "long");
  Write("BBS/Files/empty.dat", "");
  Write("BBS/Files/Dup.zip", "one");
  Write("BBS/Files/DUP.ZIP", "other");
  Write("BBS/Files/Sub/deep.arc", "deep");
  Write("BBS/Files/Sub/sub.lst", "deep.arc  in a folder  ' Sysop\r\n");
  // A file of 3 GiB that takes no room: its size is shown whole. Its first byte is the 1Ah end
  // mark, so a pointer line that names it as a listing reads one byte, not 3 GiB of NULs
  // (which would take minutes under the sanitizers and stop the fuzzer on a timeout).
  const std::string big = g_root + "/BBS/Files/big.iso";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, "\x1a", 1) != 1 || ::ftruncate(fd, off_t{3} << 30) != 0) {
    Fail("cannot make the sparse file");
  }
  ::close(fd);
  std::filesystem::create_directories(g_root + "/BBS/Files/folder.zip");
}

int RunOnInput(const uint8_t* data, size_t size);

}  // namespace
}  // namespace korvantx

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace korvantx;
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    std::fprintf(stderr,
                 "catalog_run_fuzz: runs only without a controlling terminal (start it with "
                 "setsid, as tests/fuzz/run.sh does): a pointer line may name CON\n");
    std::exit(2);
  }
  std::string base = std::filesystem::temp_directory_path().string() + "/korvantx-fuzz-XXXXXX";
  std::vector<char> templ(base.begin(), base.end());
  templ.push_back('\0');
  if (::mkdtemp(templ.data()) == nullptr) Fail("mkdtemp failed");
  g_root = templ.data();
  MakeBoard();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  g_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
  g_null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_stderr < 0 || g_null < 0) Fail("cannot set standard error aside");
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(g_stderr)));
  // One run first: what the process keeps open for good from its first run on (the terminal
  // layer's wake-up pipe) is then open before any input is counted.
  static const char kWarmUp[] = "C:\\BBS\\FILES\\AREA.LST x\r\n--8<--\r\na.zip x ' U\r\n";
  RunOnInput(reinterpret_cast<const uint8_t*>(kWarmUp), sizeof kWarmUp - 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvantx::RunOnInput(data, size);
  return 0;
}

namespace korvantx {
namespace {

int RunOnInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view pointer = input, listing;
  for (std::string_view separator : {"\r\n--8<--\r\n", "\n--8<--\n"}) {
    const size_t at = input.find(separator);
    if (at != std::string_view::npos) {
      pointer = input.substr(0, at);
      listing = input.substr(at + separator.size());
      break;
    }
  }
  Write("BBS/PTR.FAR", pointer);
  Write("BBS/Files/AREA.LST", listing);
  Write("BBS/MASTER.CAT", kOldCatalogue);
  // Every end leaves the folder as it found it: the lock file too is there only while the run
  // holds it.
  const std::set<std::string> before = Entries("BBS");
  const int descriptors = OpenDescriptors();

  int status = -1;
  size_t leftOpen = 0;
  {
    testing::ConsoleCapture console;
    std::string why;
    auto real = host::LinuxFileSystem::Make(
        [](const std::string& name) -> std::optional<std::string> {
          if (name == "KORVANTX_DRIVE_C") return g_root;
          return std::nullopt;
        },
        g_root + "/BBS", &why);
    if (!real) Fail("drive table", why);
    host::FaultyFileSystem files(real.get());
    ::dup2(g_null, 2);
    status = testing::RunCatalogInProcess(files, "ptr.far", files);
    ::dup2(g_stderr, 2);
    leftOpen = files.open_handles();
    host::SetFiles(nullptr);
  }

  if (status != 0 && status != 1 && status != 2 && status != 130 && status != 255) {
    Fail("an exit status that is not documented", std::to_string(status));
  }
  if (leftOpen != 0) Fail("a file handle was left open", std::to_string(leftOpen));
  if (OpenDescriptors() != descriptors) Fail("a descriptor was left open");
  if (Entries("BBS") != before) Fail("the run left a file behind or took one away");
  // A run that did not reach the end leaves the old catalogue; one that did, whole lines.
  const std::string cat = Read("BBS/MASTER.CAT");
  if (cat != kOldCatalogue && !CatalogueLayout(cat).Whole()) {
    Fail("MASTER.CAT is not made of whole catalogue lines", cat);
  }
  if ((status == 2 || status >= 128) && cat != kOldCatalogue) {
    Fail("a run that did not reach the end replaced MASTER.CAT", cat);
  }
  return 0;
}

}  // namespace
}  // namespace korvantx
