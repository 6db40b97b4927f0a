// The program's options and what they print: `korvantx --help` (or -h) and `korvantx
// --version`, and the one usage line on standard error when no pointer file is named.
#ifndef KORVANTX_CATALOG_USAGE_H_
#define KORVANTX_CATALOG_USAGE_H_

#include <string>
#include <string_view>

namespace korvantx {

enum class ProgramOption { kNone, kHelp, kVersion, kRefused };

// kHelp or kVersion when the only argument (argv[1], argc 2) is exactly "-h", "--help" or
// "--version" (or a spelling of help the platform has, "/?" on Windows); kRefused when the
// first argument begins with "-" otherwise (an option that is none, or one of these with more
// after it); kNone for every other command line, which names the pointer file as ever (a file
// whose name begins with "-" is named by a path, ".\-NAME").
ProgramOption OptionOf(int argc, const char* const* argv);

// The usage text for --help, LF line ends, ending in a line end.
std::string HelpText();
// "korvantx VERSION" and the copyright line, LF line ends.
std::string VersionText();
// One line for standard error, with its line end.
std::string UsageLine();
// The lines for standard error when OptionOf refused the command line: the option named as
// Unix tools name it ("korvantx: unrecognized option '--verbose'"), then where to read more.
std::string RefusedOptionText(int argc, const char* const* argv);

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_USAGE_H_
