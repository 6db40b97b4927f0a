/*
 * Checks the bytes that the string operations give, the errors they raise, and how the string
 * store counts the space live strings hold. Tables with an `op` keep the call in a lambda and run
 * it through RaisedCode, which gives 0 when nothing was raised, so a failing row is reported by
 * name and the next one still runs. Some store tests lower a capacity that all strings share, and
 * their fixture sets it back.
 */
#include "runtime/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/run_error.h"
#include "support/trap_test_util.h"

namespace korvantx {
namespace {

using testing::RaisedCode;

// Copies by length through the view, so NULs inside a string take part in the comparison instead
// of ending it.
std::string Bytes(const ByteString& s) { return std::string(s.view()); }

TEST(StringsTest, CutsAndFinds) {
  const ByteString abc("ABC");
  const ByteString six("ABCDEF");
  static const struct {
    const char* name;
    std::function<ByteString()> op;
    std::string want;
  } cases[] = {
      {"left 0", [&] { return StrLeft(abc, 0); }, ""},
      {"left 3", [&] { return StrLeft(abc, 3); }, "ABC"},
      {"left 5", [&] { return StrLeft(abc, 5); }, "ABC"},
      {"left of empty", [] { return StrLeft(ByteString(), 1); }, ""},
      {"mid 3,2", [&] { return StrMid(six, 3, 2); }, "CD"},
      {"mid past end", [&] { return StrMid(six, 7, 1); }, ""},
      {"mid 2,40", [&] { return StrMid(six, 2, 40); }, "BCDEF"},
      {"mid count 0", [&] { return StrMid(six, 2, 0); }, ""},
      {"upper", [] { return StrUpper(ByteString("az09!\xE9{`Zz")); }, "AZ09!\xE9{`ZZ"},
      {"trim right keeps tab", [] { return StrTrimRight(ByteString("x\t ")); }, "x\t"},
      {"trim right inner", [] { return StrTrimRight(ByteString(" a b  ")); }, " a b"},
      {"trim left blanks only", [] { return StrTrimLeft(ByteString("   ")); }, ""},
      {"trim left keeps tab", [] { return StrTrimLeft(ByteString(" \tx ")); }, "\tx "},
      {"int 0", [] { return StrFromInt(0); }, " 0"},
      {"int 7", [] { return StrFromInt(7); }, " 7"},
      {"int -7", [] { return StrFromInt(-7); }, "-7"},
      {"int max", [] { return StrFromInt(32767); }, " 32767"},
      {"int min", [] { return StrFromInt(-32768); }, "-32768"},
      {"long max", [] { return StrFromLong(2147483647); }, " 2147483647"},
      {"long min", [] { return StrFromLong(-2147483647 - 1); }, "-2147483648"},
      {"long max trimmed right", [] { return StrTrimRight(StrFromLong(2147483647)); },
       " 2147483647"},
      {"long max trimmed left", [] { return StrTrimLeft(StrFromLong(2147483647)); }, "2147483647"},
      {"int64 0", [] { return StrFromInt64(0); }, " 0"},
      {"int64 past 32 bits", [] { return StrFromInt64(4294967296LL); }, " 4294967296"},
      {"int64 max", [] { return StrFromInt64(INT64_MAX); }, " 9223372036854775807"},
      {"int64 min", [] { return StrFromInt64(INT64_MIN); }, "-9223372036854775808"},
      {"char 0", [] { return StrChar(0); }, std::string(1, '\0')},
      {"char 255", [] { return StrChar(255); }, "\xFF"},
      {"fixed keeps NULs",
       [] {
         // All eight bytes are NUL. StrTrimRight removes only blanks (20h), so the result is still
         // eight bytes long.
         const char field[8] = {};
         return StrTrimRight(StrFromFixed(field, 8));
       },
       std::string(8, '\0')},
      {"concat", [] { return StrConcat(ByteString("C:\\BBS\\"), ByteString("A.ZIP")); },
       "C:\\BBS\\A.ZIP"},
  };
  for (const auto& c : cases) {
    ByteString got;
    uint16_t code = RaisedCode([&] { got = c.op(); });
    // Checked apart from the bytes: a raise leaves `got` empty, which alone would pass in the rows
    // that expect an empty string.
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(Bytes(got), c.want) << c.name;
  }
}

TEST(StringsTest, FindTable) {
  static const struct {
    const char* s;
    const char* pattern;
    // The 1-based position of the first match, 0 for none. In the row with the quotes, "' " stands
    // at 16 and again at 24. An empty pattern matches at 1, except in an empty string.
    int16_t want;
  } cases[] = {
      {"ABC DEF", " ", 4},
      {"ABCDEF", " ", 0},
      {"", " ", 0},
      {"ABC", "", 1},
      {"", "", 0},
      {"AB", "ABC", 0},
      {"x.zip The users' guide ' Owl", "' ", 16},
      {"abcabc", "ca", 3},
      {"aaa", "aa", 1},
      {"ABC", "C", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrFind(ByteString(c.s), ByteString(c.pattern)), c.want)
        << "'" << c.s << "' / '" << c.pattern << "'";
  }
}

TEST(StringsTest, EqualityIsByteExact) {
  EXPECT_TRUE(StrEqual(StrLeft(ByteString(), 1), ByteString()));
  EXPECT_FALSE(StrEqual(ByteString("A"), ByteString("A ")));
  EXPECT_FALSE(StrEqual(ByteString("a"), ByteString("A")));
  // The explicit length of 2 keeps the NUL and the x; a view made from the bare literal would stop
  // at the NUL and be empty.
  EXPECT_TRUE(
      StrEqual(ByteString(std::string_view("\0x", 2)), ByteString(std::string_view("\0x", 2))));
}

TEST(StringsTest, ArgumentsOutOfRangeRaiseIllegalFunctionCall) {
  const ByteString six("ABCDEF");
  static const struct {
    const char* name;
    // Counts past the end are clipped without error, but negative ones, a start of 0 and a
    // character code outside 0 to 255 raise. The concat pieces make 32000 + 768 = 32768 bytes, one
    // more than a string may hold.
    std::function<void()> op;
  } errors[] = {
      {"left -1", [&] { StrLeft(six, -1); }},
      {"mid start 0", [&] { StrMid(six, 0, 1); }},
      {"mid count -1", [&] { StrMid(six, 2, -1); }},
      {"char 256", [] { StrChar(256); }},
      {"char -1", [] { StrChar(-1); }},
      {"concat past 32767",
       [] { StrConcat(ByteString(std::string(32000, 'a')), ByteString(std::string(768, 'b'))); }},
  };
  for (const auto& e : errors) EXPECT_EQ(RaisedCode(e.op), kIllegalFunctionCall) << e.name;
}

TEST(StringsTest, ConcatUpToTheLongestString) {
  ByteString joined;
  EXPECT_EQ(RaisedCode([&] {
              joined =
                  StrConcat(ByteString(std::string(32000, 'a')), ByteString(std::string(767, 'b')));
            }),
            0);
  EXPECT_EQ(joined.length(), 32767);
}

TEST(StringsTest, FailedOperationLeavesTheTargetAlone) {
  ByteString target("keep");
  EXPECT_EQ(RaisedCode([&] { target = StrLeft(target, -1); }), kIllegalFunctionCall);
  EXPECT_EQ(Bytes(target), "keep");
}

class StringStoreTest : public ::testing::Test {
 protected:
  // The capacity is static state of StringStore; without this reset a small limit would carry over
  // into later tests.
  void TearDown() override { StringStore::SetCapacity(StringStore::kDefaultCapacity); }
};

TEST_F(StringStoreTest, ExhaustionRaisesOutOfStringSpace) {
  ByteString a("0123456789");
  // `a` is already counted in used(), so 15 bytes are free: the 20 of the doubled string do not
  // fit, the 10 of the upper-cased one do, provided the failed call left no charge behind.
  StringStore::SetCapacity(StringStore::used() + 15);
  ByteString b;
  EXPECT_EQ(RaisedCode([&] { b = StrConcat(a, a); }), kOutOfStringSpace);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(RaisedCode([&] { b = StrUpper(a); }), 0);
  EXPECT_EQ(Bytes(b), "0123456789");
}

TEST_F(StringStoreTest, ReleasedStringsGiveTheirSpaceBack) {
  size_t before = StringStore::used();
  {
    ByteString big(std::string(30000, 'x'));
    ByteString copy = big;
    // A copy is charged in full, 2 * 30000, even though both strings hold the same bytes.
    EXPECT_EQ(StringStore::used(), before + 60000);
    copy = ByteString("y");
    EXPECT_EQ(StringStore::used(), before + 30001);
  }
  EXPECT_EQ(StringStore::used(), before);
}

TEST_F(StringStoreTest, AppendStopsAtTheLongestString) {
  ByteString line(std::string(32766, 'x'));
  EXPECT_EQ(RaisedCode([&] { line.Append("y"); }), 0);
  EXPECT_EQ(RaisedCode([&] { line.Append("z"); }), kIllegalFunctionCall);
  EXPECT_EQ(line.length(), 32767);
}

// A string made in its own room from two pieces holds what StrConcat and StrUpper give, its own
// bytes among the pieces included, is charged for what it holds, and is left as it was when
// the result would be too long or the store is full.
TEST_F(StringStoreTest, JoinedInPlaceGivesWhatConcatAndUpperGive) {
  const std::string longer(40, 'q');
  const struct {
    const char* name;
    std::string a, b;
    bool upper;
  } cases[] = {
      {"plain", "C:\\AREA\\", "file.zip", false},
      {"upper-cased", "C:\\Area\\", "fi~le{}.zip", true},
      {"held on the heap", longer, longer, true},
      {"one NUL at the end", "C:\\A.ZIP", std::string(1, '\0'), false},
      {"both empty", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteString target("old bytes, held before");
    // What other strings hold, without the target's 22 old bytes, so that the charge after the
    // join can be compared with its new length alone.
    const size_t before = StringStore::used() - static_cast<size_t>(target.length());
    target.AssignJoined(c.a, c.b, c.upper);
    ByteString expected = StrConcat(ByteString(c.a), ByteString(c.b));
    if (c.upper) expected = StrUpper(expected);
    EXPECT_EQ(Bytes(target), Bytes(expected));
    // Both results are live here, so the length of `expected` is taken off. For "plain" each is 8
    // + 8 = 16 bytes: used() is before + 32, which leaves before + 16.
    EXPECT_EQ(StringStore::used() - static_cast<size_t>(expected.length()),
              before + static_cast<size_t>(target.length()));
  }
  ByteString self("abc");
  // Both pieces point into the string being rewritten: "abc" and its tail "bc" must still be read
  // as they were to give "ABCBC".
  self.AssignJoined(self.view(), self.view().substr(1), true);
  EXPECT_EQ(Bytes(self), "ABCBC");

  ByteString kept("kept");
  const std::string half(16384, 'x');
  // 16384 + 16384 = 32768, one byte over the limit.
  EXPECT_EQ(RaisedCode([&] { kept.AssignJoined(half, half, false); }), kIllegalFunctionCall);
  EXPECT_EQ(Bytes(kept), "kept");
  StringStore::SetCapacity(StringStore::used() + 5);
  // Ten bytes do not fit in 5 free ones, nor would they if the 4 of "kept" were given back first,
  // as the growth is 6.
  EXPECT_EQ(RaisedCode([&] { kept.AssignJoined("0123456789", "", false); }), kOutOfStringSpace);
  EXPECT_EQ(Bytes(kept), "kept");
}

}  // namespace
}  // namespace korvantx
