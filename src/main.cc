// korvantx: builds the BBS file catalogue MASTER.CAT from a pointer file and its listings.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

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

int main(int argc, char** argv) {
  using namespace korvantx;
  // An option alone is answered before anything else: no file is touched, the terminal is
  // left as it is.
  const ProgramOption option = OptionOf(argc, argv);
  if (option != ProgramOption::kNone) {
    const std::string text = option == ProgramOption::kHelp ? HelpText() : VersionText();
    host::WriteAll(host::kStdoutHandle, text.data(), text.size());
    return 0;
  }
  SetCommandTail(argc, argv);

  // The machine and display set-up: the console's mode, then the drives.
  Console().Start(host::StdoutIsTerminal() ? ConsoleMode::kScreen : ConsoleMode::kStream);
  try {
    std::string why;
    std::unique_ptr<host::FileSystem> files = host::FileSystemForProcess(&why);
    if (!files) {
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
