/*
 * Sorts the command line into help, version, a refused option or none of these, and builds the
 * texts that answer it. OptionOf decides; RefusedOptionText takes the same arguments and works out
 * again which kind of refusal it was. The functions share no state and return strings without
 * printing them.
 */
#include "catalog/usage.h"

#include <cstring>

#include "runtime/platform_words.h"

#ifndef KORVANTX_VERSION
// Must be a string literal, since VersionText joins it to its neighbours at compile time.
#define KORVANTX_VERSION "unknown"
#endif

namespace korvantx {

namespace {

// `paragraph` as lines of at most 78 columns, broken at blanks, each ending in LF.
void AppendWrapped(std::string& text, std::string_view paragraph) {
  constexpr size_t kWidth = 78;
  while (paragraph.size() > kWidth) {
    // The search includes index 78, so a blank just after 78 characters still gives a full line.
    size_t cut = paragraph.rfind(' ', kWidth);
    // With no blank to break at, the word is cut at 78; a blank at index 0 would otherwise give an
    // empty line.
    if (cut == std::string_view::npos || cut == 0) cut = kWidth;
    text.append(paragraph.substr(0, cut));
    text.push_back('\n');
    paragraph.remove_prefix(cut);
    // The blank at the break is dropped, so the next line does not start with it.
    if (!paragraph.empty() && paragraph[0] == ' ') paragraph.remove_prefix(1);
  }
  // The rest, 78 bytes or fewer, gets its LF too; an empty paragraph gives one empty line.
  text.append(paragraph);
  text.push_back('\n');
}

}  // namespace

ProgramOption OptionOf(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return ProgramOption::kNone;
  const std::string_view arg = argv[1];
  if (argc == 2) {
    if (arg == "-h" || arg == "--help" || IsHelpSpelling(arg)) return ProgramOption::kHelp;
    if (arg == "--version") return ProgramOption::kVersion;
  }
  // "--help x" gets here because argc is 3, and is refused for its "-". An empty argument is not
  // option-like and gives kNone.
  const bool optionLike =
      (!arg.empty() && arg[0] == '-') || IsHelpSpelling(arg) || IsPlatformOptionSpelling(arg);
  return optionLike ? ProgramOption::kRefused : ProgramOption::kNone;
}

// The platform's own part (paths, drives, the manual) comes from its words (platform_words.h).
std::string HelpText() {
  std::string text = "Usage: korvantx POINTERFILE\n       korvantx ";
  // The platform's own spelling of help comes first where it has one ("/?" on Windows).
  if (HelpOptionName() != "--help") text.append(std::string(HelpOptionName()) + " | ");
  text.append(
      "--help | -h | --version\n"
      "\n"
      "Builds the file catalogue MASTER.CAT of a bulletin-board system, in the current\n"
      "directory, from POINTERFILE: one line per file area, the path of the area's\n"
      "listing file, a blank and the area's name. Only a run that reaches the end of\n"
      "POINTERFILE replaces MASTER.CAT; every other end leaves it as it was. One run\n"
      "at a time: a second one started meanwhile touches nothing.\n"
      "\n");
  text.append(PathsHelp());
  // "Exit status" on Unix, "Error level" on Windows; what a break gives is the platform's too.
  std::string name(ExitStatusName());
  // Upper-cases an ASCII letter: 'e' (0x65) becomes 'E' (0x45). The platform's name must begin
  // with a small letter.
  name[0] = static_cast<char>(name[0] - 0x20);
  text.append("\n");
  // Wrapped here because the platform's words vary in length; the fixed text around it has its
  // line ends written in.
  AppendWrapped(text,
                name +
                    ": 0 the run reached the end of the pointer file; 1 it stopped early or an "
                    "area was cut short (standard error says why); 2 no command line was given "
                    "(no argument, or one empty argument) or an option is none; " +
                    std::string(BreakStatusHelp()) +
                    "; 255 a crash. Standard error lists the files not opened and the lines "
                    "skipped, each problem once, in the order they came; it is empty after a "
                    "run without a problem.");
  text.append(
      "\n"
      "Environment: KORVANTX_DRIVE_<letter> maps a drive (above); KORVANTX_PRINTER\n"
      "names the file or device that Ctrl+P copies the console to (appended to);\n"
      "KORVANTX_READ_AHEAD=N, 0 to 64, sets the threads that look at the files ahead\n"
      "of the run (0 for none; the output is the same); TZ sets the catalogue's\n"
      "dates' time zone.\n"
      "\n");
  text.append(ManualHelp());
  return text;
}

std::string VersionText() {
  return "korvantx " KORVANTX_VERSION
         " (KORVANTELIX catalog maker ver 2.0)\n"
         "Copyright (c) 2026 korvantx developers. MIT License.\n";
}

std::string UsageLine() {
  return "korvantx: usage: korvantx POINTERFILE (korvantx " + std::string(HelpOptionName()) +
         " tells more)\n";
}

std::string RefusedOptionText(int argc, const char* const* argv) {
  const std::string_view arg = argc >= 2 && argv[1] != nullptr ? argv[1] : "";
  std::string shown;
  // Control bytes and DEL show as "?". Without the cast, bytes from 0x80 up would be negative
  // where char is signed, and be replaced too.
  for (char c : arg) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  // A known option is refused only when more arguments follow it, so the message blames those. The
  // test uses the raw argument, not the shown one.
  const bool alone = arg == "-h" || arg == "--help" || arg == "--version" || IsHelpSpelling(arg);
  std::string text = "korvantx: ";
  if (alone) {
    text.append("option " + QuotedArgument(shown) + " takes no other argument\n");
  } else {
    text.append("unrecognized option " + QuotedArgument(shown) + "\n");
  }
  text.append("korvantx: try " + QuotedArgument("korvantx " + std::string(HelpOptionName())) +
              " for more information; no file was touched\n");
  return text;
}

}  // namespace korvantx
