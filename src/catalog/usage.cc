/*
 * Sorts a command line by its first argument and composes the texts for help, version and wrong
 * usage. The functions keep no state and print nothing, so the caller picks the stream. The help
 * text joins fixed paragraphs with passages from the host layer, so the wording follows the
 * platform.
 */
#include "catalog/usage.h"

#include <cstring>

#include "host/help_text.h"

#ifndef KORVANTX_VERSION
#define KORVANTX_VERSION "unknown"
#endif

namespace korvantx {

ProgramOption OptionOf(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return ProgramOption::kNone;
  const std::string_view arg = argv[1];
  if (argc == 2) {
    if (arg == "-h" || arg == "--help" || host::IsHelpSpelling(arg)) return ProgramOption::kHelp;
    if (arg == "--version") return ProgramOption::kVersion;
  }
  // Reached by a lone argument that matched nothing above, or by two or more. "--help files.far"
  // is refused here; "files.far --version" gives kNone, as argv[1] alone is judged.
  const bool optionLike = (!arg.empty() && arg[0] == '-') || host::IsHelpSpelling(arg);
  return optionLike ? ProgramOption::kRefused : ProgramOption::kNone;
}

// The platform's own part (paths, drives, the manual) comes from the host layer.
std::string HelpText() {
  std::string text =
      "Usage: korvantx POINTERFILE\n"
      "       korvantx --help | -h | --version\n"
      "\n"
      "Builds the file catalogue MASTER.CAT of a bulletin-board system, in the current\n"
      "directory, from POINTERFILE: one line per file area, the path of the area's\n"
      "listing file, a blank and the area's name. MASTER.CAT is replaced at every run.\n"
      "\n";
  text.append(host::PathsHelp());
  // "Exit status" on Unix, "Error level" on Windows.
  std::string name(host::ExitStatusName());
  // Taking 20h off a lower-case ASCII letter gives its capital: 'e' (65h) becomes 'E' (45h). The
  // host's name must therefore start with a lower-case letter.
  name[0] = static_cast<char>(name[0] - 0x20);
  text.append("\n" + name +
              ": 0 the run reached the end of the pointer file; 1 it stopped\n"
              "early or an area was cut short (standard error says why); 2 no POINTERFILE\n"
              "was named, or an option is none; 130 a break (Ctrl+C); 128 + N signal N;\n"
              "255 a crash. Standard error lists the files not opened and the lines\n"
              "skipped; it is empty after a run without a problem.\n"
              "\n");
  text.append(host::ManualHelp());
  return text;
}

std::string VersionText() {
  return "korvantx " KORVANTX_VERSION
         " (KORVANTELIX catalog maker ver 2.0)\n"
         "Copyright (c) 2026 korvantx developers. MIT License.\n";
}

std::string_view UsageLine() {
  return "korvantx: usage: korvantx POINTERFILE (korvantx --help tells more)\n";
}

}  // namespace korvantx
