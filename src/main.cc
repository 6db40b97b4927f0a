// korvantx: builds the BBS file catalogue MASTER.CAT from a pointer file and its listings.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/catalog_run.h"
#include "catalog/usage.h"
#include "dosx/command_tail.h"
#include "host/console_io.h"
#include "host/file_system.h"
#include "host/terminal.h"
#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/run_end.h"
#include "runtime/run_error.h"
#include "runtime/trap.h"

namespace {

// The host folder that holds the pointer file named on the command line, as far as it can be
// told without a drive table: a host path's folder, or the folder under the variable that
// maps the drive of a DOS path. "" when it cannot be told or does not exist.
std::string PointerFileFolder(int argc, char** argv) {
  if (argc != 2 || argv[1] == nullptr) return "";
  std::string name = argv[1];
  std::string base;
  if (name.size() > 2 && name[1] == ':') {
    const char letter = static_cast<char>(name[0] & ~0x20);
    const char* mapped = std::getenv((std::string("KORVANTX_DRIVE_") + letter).c_str());
    if (mapped == nullptr || *mapped == '\0') return "";
    base = mapped;
    std::string path(1, '/');
    for (char c : std::string_view(name).substr(2)) path.push_back(c == '\\' ? '/' : c);
    name = std::move(path);
  } else if (name.find('/') == std::string::npos) {
    return "";
  }
  const size_t slash = name.find_last_of('/');
  std::string folder = base + name.substr(0, slash == 0 ? 1 : slash);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return "";
  std::string shown = std::filesystem::absolute(folder, error).lexically_normal().string();
  while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) shown.pop_back();
  return shown;
}

// The first drive variable, KORVANTX_DRIVE_C first, that names a folder that does not exist,
// as "KORVANTX_DRIVE_C=/srv/bbz"; "" when every one that is set names a folder.
std::string MissingMappedFolder() {
  std::string letters = "CABDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char letter : letters) {
    const std::string name = std::string("KORVANTX_DRIVE_") + letter;
    const char* mapped = std::getenv(name.c_str());
    if (mapped == nullptr || *mapped == '\0') continue;
    std::error_code error;
    if (!std::filesystem::is_directory(mapped, error)) return name + "=" + mapped;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvantx;
  host::OpenClosedStandardStreams();
  // An option alone is answered before anything else: no file is touched, the terminal is
  // left as it is.
  const ProgramOption option = OptionOf(argc, argv);
  if (option == ProgramOption::kRefused) {
    const std::string refused = RefusedOptionText(argc, argv);
    host::WriteAll(host::kStderrHandle, refused.data(), refused.size());
    return kExitNoCommandLine;
  }
  if (option != ProgramOption::kNone) {
    const std::string text = option == ProgramOption::kHelp ? HelpText() : VersionText();
    // An answer that did not reach its reader (a full disk, a closed pipe) is a failure.
    if (const std::string why = host::WriteAnswer(text.data(), text.size()); !why.empty()) {
      const std::string line = std::string("korvantx: the ") +
                               (option == ProgramOption::kHelp ? "help text" : "version") +
                               " cannot be written on standard output: " + why + "\n";
      host::WriteAll(host::kStderrHandle, line.data(), line.size());
      return kExitFailedRun;
    }
    return 0;
  }
  SetCommandTail(argc, argv);

  // The machine and display set-up: the console's mode, then the drives.
  Console().Start(host::StdoutIsTerminal() ? ConsoleMode::kScreen : ConsoleMode::kStream);
  try {
    std::string why;
    std::unique_ptr<host::FileSystem> files = host::FileSystemForProcess(&why);
    if (!files) {
      // What to do: a mapping onto a folder that is not there is the likely cause; else
      // first go where the board is, then map a drive.
      if (const std::string missing = MissingMappedFolder(); !missing.empty()) {
        why += "; " + missing +
               " names a folder that does not exist: set it to the board's"
               " folder, and run korvantx in that folder";
      } else {
        const std::string folder = PointerFileFolder(argc, argv);
        why += "; cd to the board's folder";
        if (!folder.empty()) why += " (" + folder + ", which holds the pointer file)";
        why +=
            " and run korvantx there, or map a drive onto a folder that holds the working"
            " directory with KORVANTX_DRIVE_<letter>";
      }
      std::fprintf(stderr, "korvantx: %s\n", why.c_str());
      FailStartUp(kRunTimeInitError);
    }
    host::SetFiles(files.release());

    StartUp();
    RegisterChannelTable();
    CatalogRun();
  } catch (const std::bad_alloc&) {
    // The run's data do not fit: "Out of memory", as the start-up's memory check says it.
    ReportRunFailure(kOutOfMemory);
  }
}
