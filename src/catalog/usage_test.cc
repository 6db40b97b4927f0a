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

}  // namespace
}  // namespace korvantx
