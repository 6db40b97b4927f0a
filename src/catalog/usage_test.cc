#include "catalog/usage.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvantx {
namespace {

TEST(OptionOfTest, OnlyAnExactLoneOptionIsOne) {
  static const struct {
    std::vector<const char*> args;
    ProgramOption option;
  } cases[] = {
      {{"--help"}, ProgramOption::kHelp},
      {{"-h"}, ProgramOption::kHelp},
      {{"--version"}, ProgramOption::kVersion},
      {{}, ProgramOption::kNone},
      {{""}, ProgramOption::kNone},
      {{"--HELP"}, ProgramOption::kRefused},
      {{"-H"}, ProgramOption::kRefused},
      {{"-help"}, ProgramOption::kRefused},
      {{"-v"}, ProgramOption::kRefused},
      {{"-"}, ProgramOption::kRefused},
      {{"--"}, ProgramOption::kRefused},
      {{"-o", "x"}, ProgramOption::kRefused},
      {{" --help"}, ProgramOption::kNone},
      {{"--help "}, ProgramOption::kRefused},
      {{"--help", "files.far"}, ProgramOption::kRefused},
      {{"files.far", "--version"}, ProgramOption::kNone},
      {{"files.far", "-v"}, ProgramOption::kNone},
      {{".\\-v"}, ProgramOption::kNone},
      {{"files.far"}, ProgramOption::kNone},
#ifdef _WIN32
      {{"/?"}, ProgramOption::kHelp},
      {{"/?", "x"}, ProgramOption::kRefused},
      // "/" and letters is an option on Windows, refused as one.
      {{"/h"}, ProgramOption::kRefused},
      {{"/help"}, ProgramOption::kRefused},
      {{"/V"}, ProgramOption::kRefused},
      {{"/FILES.FAR"}, ProgramOption::kNone},
      {{"/"}, ProgramOption::kNone},
#else
      {{"/?"}, ProgramOption::kNone},
      {{"/h"}, ProgramOption::kNone},
#endif
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"korvantx"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    std::string shown;
    for (const char* a : c.args) shown += std::string("[") + a + "]";
    EXPECT_EQ(OptionOf(static_cast<int>(argv.size()) - 1, argv.data()), c.option) << shown;
  }
}

TEST(UsageTextTest, EveryLineFitsEightyColumnsAndEndsInLf) {
  for (const std::string& text : {HelpText(), VersionText(), std::string(UsageLine())}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // The LF is not counted, so 80 characters before it pass and 81 fail.
      EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
      start = end + 1;
    }
  }
}

// --help names every variable the program reads.
TEST(UsageTextTest, HelpNamesTheEnvironment) {
  const std::string help = HelpText();
  for (const char* name :
       {"KORVANTX_DRIVE_<letter>", "KORVANTX_PRINTER", "KORVANTX_READ_AHEAD", "TZ"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

// The exit statuses the help lists are the ones the platform's program gives: after a break
// 130 for the break key (on Windows Ctrl+C and Ctrl+Break alike, and no signals there);
// 2 only for an empty command line, not for one of blanks (that is a name not found, 1).
TEST(UsageTextTest, HelpListsThePlatformsExitStatuses) {
  std::string help = HelpText();
  // Read as one paragraph, whatever the line breaks.
  for (char& c : help) {
    if (c == '\n') c = ' ';
  }
  static const struct {
    const char* text;
    bool shown;
  } cases[] = {
      {"2 no command line was given (no argument, or one empty argument) or an option is none",
       true},
      {"no POINTERFILE was named", false},
#ifdef _WIN32
      {"130 a break (Ctrl+C or Ctrl+Break)", true},
      {"signal", false},
      {"128", false},
#else
      {"130 a break (Ctrl+C); 128 + N signal N", true},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(help.find(c.text) != std::string::npos, c.shown) << c.text << "\n" << help;
  }
}

}  // namespace
}  // namespace korvantx
