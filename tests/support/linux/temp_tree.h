// A temporary folder tree and a POSIX file system over it, for the tests of the POSIX host.
#ifndef KORVANTX_TESTS_SUPPORT_LINUX_TEMP_TREE_H_
#define KORVANTX_TESTS_SUPPORT_LINUX_TEMP_TREE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/linux/files/linux_file_system.h"

namespace korvantx::host {

// A temporary folder tree, removed again at the end of the test.
class TempTree {
 public:
  // When no folder can be made, the test is marked failed and root_ stays empty.
  TempTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvantx-fs-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place and returns that same buffer, so templ
    // must be writable and outlive `made`.
    char* made = ::mkdtemp(templ.data());
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    // Resolves links in the temporary path, so root_ is the canonical one. The result is
    // malloc'ed, hence the free once root_ holds its copy.
    char* real = ::realpath(made, nullptr);
    root_ = real;
    std::free(real);
  }
  ~TempTree() {
    std::error_code ignored;
    // A test may have taken rights away from the root; without them remove_all could not list or
    // empty it. The error_code overloads keep file system errors from throwing out of the
    // destructor.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void Dir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
  // Replaces what an existing file held and makes the folders above it. The ASSERT macros return
  // from the function, so it has to be void; a failed one ends this helper, not the test body that
  // called it.
  void File(const std::string& rel, const std::string& content = "") const {
    std::filesystem::path p(Path(rel));
    std::filesystem::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
  std::string Content(const std::string& rel) const {
    std::string out;
    int fd = ::open(Path(rel).c_str(), O_RDONLY);
    // Stands for any failed open, and so differs from the "" of an empty file.
    if (fd < 0) return "<missing>";
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  // The names in a folder as they stand on disk, in byte order.
  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path(rel))) {
      names.push_back(e.path().filename().string());
    }
    // directory_iterator promises no order, so without the sort a comparison with a fixed list
    // could fail by chance.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

using Env = std::map<std::string, std::string>;

inline std::unique_ptr<LinuxFileSystem> MakeFs(const Env& env, const std::string& cwd,
                                               std::string* error = nullptr,
                                               size_t cached = DirectoryIndex::kDefaultCapacity) {
  // Takes the message when the caller passes no `error`, so Make gets a real string either way.
  std::string ignored;
  return LinuxFileSystem::Make(
      [env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      cwd, error != nullptr ? error : &ignored, cached);
}

// Drops the leading slash, turns the others into backslashes and raises a to z by subtracting 32:
// "/tmp/a1" gives "TMP\A1". Other bytes pass unchanged, whatever the locale. `host` must not be
// empty, as substr(1) would throw.
inline std::string DosForm(const std::string& host) {
  std::string out;
  for (char c : host.substr(1)) {
    out.push_back(c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  }
  return out;
}

// Opens for reading, reads everything and closes; "<errno N>" when the open fails.
inline std::string ReadAll(FileSystem& fs, const std::string& dos_path) {
  OpenedFile f;
  HostStatus st = fs.OpenRead(dos_path, &f);
  if (!st.ok()) return "<errno " + std::to_string(st.err) + ">";
  // Collects blocks of at most 64 bytes: with full reads, 100 bytes come as 64, then 36, then 0,
  // which ends the loop.
  std::string out;
  char buf[64];
  size_t got = 0;
  while (fs.Read(f.handle, buf, sizeof buf, &got).ok() && got > 0) out.append(buf, got);
  EXPECT_TRUE(fs.Close(f.handle).ok());
  return out;
}

}  // namespace korvantx::host

#endif  // KORVANTX_TESTS_SUPPORT_LINUX_TEMP_TREE_H_
