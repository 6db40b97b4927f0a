/*
 * Runs tables of inputs through the command tail and the right-to-left search and compares the
 * results with fixed values. The tail is static state shared by the whole process, so each row
 * sets it anew before reading it, and the test empties it at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosx/char_search.h"
#include "dosx/command_tail.h"

namespace korvantx {
namespace {

TEST(CommandTailTest, TailFromArguments) {
  // Static because the last row of the static table keeps a pointer into this string's buffer.
  static const std::string kLong(300, 'a');
  static const struct {
    const char* name;
    std::vector<const char*> args;
    int16_t length;
    std::string text;
  } cases[] = {
      {"nothing after the name", {}, 0, ""},
      {"one empty argument", {""}, 0, ""},
      {"three blanks", {"   "}, 3, ""},
      {"blank and a nine-character name", {" PTRS1.FAR"}, 10, "PTRS1.FAR"},
      {"trailing blanks stay", {"  ptr.far  "}, 11, "ptr.far  "},
      {"a leading tab is kept", {"\tptr.far"}, 8, "\tptr.far"},
      {"two words", {"ptr.far", "extra"}, 13, "ptr.far extra"},
      {"two empty arguments are one blank", {"", ""}, 1, ""},
      {"longer than 255 keeps its length", {kLong.c_str()}, 300, kLong},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"korvantx"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // SetCommandTail stops at argc, so this argv needs no closing null pointer.
    SetCommandTail(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(GetCommandTailLength(), c.length) << c.name;
    EXPECT_EQ(std::string(GetCommandTail().view()), c.text) << c.name;
  }
  // With argc 0 the joining loop does not run, so the null argv is not read and the tail is left
  // empty.
  SetCommandTail(0, nullptr);
}

TEST(CommandTailTest, MakeBlankString) {
  EXPECT_EQ(std::string(MakeBlankString(0).view()), "");
  EXPECT_EQ(std::string(MakeBlankString(-5).view()), "");
  EXPECT_EQ(std::string(MakeBlankString(5).view()), "     ");
}

TEST(CharSearchTest, FindsTheNthFromTheRight) {
  // In the first path the backslashes stand at 3, 7 and 13, so n = 2 gives 7 and n = 4 finds
  // nothing.
  static const struct {
    const char* subject;
    const char* pattern;
    int16_t n;
    int16_t want;
  } cases[] = {
      {"C:\\BBS\\FILES\\AREA7.LST", "\\", 1, 13},
      {"C:\\BBS\\FILES\\AREA7.LST", "\\", 2, 7},
      {"C:\\BBS\\FILES\\AREA7.LST", "\\", 3, 3},
      {"C:\\BBS\\FILES\\AREA7.LST", "\\", 4, -1},
      {"A:AREA1.LST", "\\", 1, -1},
      {"A:AREA1.LST", ":", 1, 2},
      {"", "\\", 1, -1},
      {"ABC", "", 1, -1},
      {"ABC", "A", 0, -1},
      {"ABC", "A", -1, -1},
      {"ABCA", "AX", 1, 4},
      {"ABCA", "AX", 2, 1},
      {"abc", "B", 1, -1},
      {"\\", "\\", 1, 1},
      {"\\ABC", "\\", 1, 1},
      {"C:/BBS/A.LST", "\\", 1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindCharFromRight(ByteString(c.subject), ByteString(c.pattern), c.n), c.want)
        << c.subject << " / " << c.pattern << " / " << c.n;
  }
}

}  // namespace
}  // namespace korvantx
