// What the command line asks of a run, run by the whole program in a temporary BBS tree: the
// pointer file's name as given, the options that answer alone and the arguments refused, and
// a working directory outside every mapped drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/bbs_tree.h"
#include "e2e/expected_run.h"

namespace korvantx::e2e {
namespace {

const ExpectedRun kRuns[] = {
    {"no_argument",
     [](BbsTree& t) { t.Write("MASTER.CAT", "AN OLD LINE\r\n"); },
     {},
     2,
     "korvantx: usage: korvantx POINTERFILE (korvantx --help tells more)\n"},
    // Where there is no catalogue, none was written (the harness looks for that line).
    {"no_argument_and_no_catalogue",
     [](BbsTree&) {},
     {},
     2,
     "korvantx: usage: korvantx POINTERFILE (korvantx --help tells more)\n"},
    {"blanks_only",
     [](BbsTree&) {},
     {"   "},
     1,
     "korvantx: the command line holds blanks only, no pointer file name; usage: korvantx"
     " POINTERFILE (korvantx --help tells more)\n"},
    {"missing_pointer_file",
     [](BbsTree& t) { t.Write("MASTER.CAT", "AN OLD LINE\r\n"); },
     {"nothere.far"},
     1,
     "korvantx: the pointer file nothere.far is not found in @ROOT@/ (case ignored) (C: is"
     " @ROOT@)\n"},
    {"bad_pointer_name",
     [](BbsTree&) {},
     {"a*.far"},
     1,
     "korvantx: the pointer file a*.far is no DOS file name: it holds \"*\", which a DOS name"
     " may not hold\n"},
    // The character before ":" is the drive, letter or not; a drive that is not there is
    // "Device unavailable", not a bad name.
    {"drive_prefix_digit",
     [](BbsTree&) {},
     {"1:X.FAR"},
     1,
     "korvantx: the pointer file 1:X.FAR is on a drive that does not exist: 1: is no drive\n"},
    {"drive_prefix_at_sign",
     [](BbsTree&) {},
     {"@:X.FAR"},
     1,
     "korvantx: the pointer file @:X.FAR is on a drive that does not exist: @: is no drive\n"},
    {"padded_name_comment_only",
     [](BbsTree& t) {
       t.Write("ptr.far", Lines({"; all areas are", "!closed for now"}));
     },
     {"  ptr.far  "},
     0,
     ""},
    {"backslashes_taken_by_the_shell",
     [](BbsTree& t) { t.Write("bbs/files.far", Lines({"; nothing"})); },
     {"C:BBSFILES.FAR"},
     1,
     "korvantx: the pointer file C:BBSFILES.FAR is not found in @ROOT@/ (case ignored) (C: is"
     " @ROOT@)\n"
     "korvantx: the name C:BBSFILES.FAR holds no \"\\\": if you typed one, quote the path"
     " (korvantx 'C:\\BBS\\FILES.FAR'), as the shell takes away a \"\\\" that is not quoted\n"},
    {"pointer_file_on_another_drive",
     [](BbsTree& t) { t.Folder("cdrom/Files"); },
     {"d:\\files\\missing\\all.far"},
     1,
     "korvantx: the pointer file d:\\files\\missing\\all.far is not found, as no folder"
     " @ROOT@/cdrom/Files/MISSING/ exists in any case (D: is @ROOT@/cdrom)\n",
     {{"KORVANTX_DRIVE_D", "cdrom"}}},
    // Two names on the command line are one name with a blank: the blank is what to fix.
    {"two_pointer_files_named",
     [](BbsTree& t) { t.Write("files.far", Lines({"; nothing"})); },
     {"files.far", "other.far"},
     1,
     "korvantx: the pointer file name files.far other.far holds a blank: korvantx reads one"
     " pointer file, named without a blank, as in korvantx 'files.far'\n"},
};

class CommandLineE2eTest : public ::testing::TestWithParam<ExpectedRun> {};

TEST_P(CommandLineE2eTest, ConsoleCatalogueAndStatus) { ExpectTheRun(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, CommandLineE2eTest, ::testing::ValuesIn(kRuns), NameOfRun);

// The files under the tree's root with their sizes and modification times.
std::map<std::string, std::string> TreeState(const BbsTree& tree) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    state[entry.path().string()] = std::to_string(st.st_size) + "@" +
                                   std::to_string(st.st_mtim.tv_sec) + "." +
                                   std::to_string(st.st_mtim.tv_nsec);
  }
  return state;
}

TEST(CommandLineE2e, AnOptionAloneAnswersAndTouchesNoFile) {
  static const struct {
    std::vector<std::string> args;
    const char* outStart;
    bool windowsOnly = false;
  } cases[] = {
      {{"--help"}, "Usage: korvantx POINTERFILE\n"},
      {{"-h"}, "Usage: korvantx POINTERFILE\n"},
      {{"--version"}, "korvantx 2.0.0 "},
      {{"/?"}, "Usage: korvantx POINTERFILE\n", true},  // the help switch of Windows programs
  };
  for (const auto& c : cases) {
    if (c.windowsOnly && !UnderWine()) continue;
    BbsTree tree;
    tree.Write("MASTER.CAT", "AN OLD LINE\r\n");
    tree.Write("bbs/files.far", "C:\\BBS\\AREA1.LST x\r\n");
    const auto before = TreeState(tree);
    // Even where a run could not start (no mapped drive holds the working directory).
    for (bool mapped : {true, false}) {
      RunOptions options;
      options.args = c.args;
      if (!mapped) options.env = {{"KORVANTX_DRIVE_C", tree.HostPath("bbs")}};
      RunResult result = tree.Run(options);
      EXPECT_EQ(result.status, 0) << c.args[0];
      EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << c.args[0] << ": " << result.out;
      EXPECT_EQ(result.out.find('\r'), std::string::npos) << c.args[0];
      EXPECT_EQ(result.out.find("KORVANTELIX  ver"), std::string::npos) << "no banner";
      EXPECT_EQ(result.err, "") << c.args[0];
      EXPECT_EQ(TreeState(tree), before) << c.args[0];
    }
  }
}

// A first argument that begins with "-" and is no lone option is refused before anything is
// touched: the option named on standard error, then where to read more, and exit status 2. A
// pointer file whose name begins with "-" is named by a path (".\\-NAME").
TEST(CommandLineE2e, AnArgumentThatIsNoOptionIsRefused) {
  static const std::vector<std::string> cases[] = {
      {"-v"},
      {"-q"},
      {"--quiet"},
      {"--"},
      {"-o", "x"},
      {"--help", "FILES.FAR"},
      {"--version", "x"},
      {"-H"},
      {"--HELP"},
      {"-"},
      {"-files.far"},
  };
  std::vector<std::vector<std::string>> all(std::begin(cases), std::end(cases));
  // On Windows "/" and letters is an option too.
  if (UnderWine()) all.insert(all.end(), {{"/h"}, {"/help"}, {"/V"}, {"/?", "x"}});
  // Quoted as the platform's command line quotes, and the platform's spelling of help named.
  const std::string q = UnderWine() ? "\"" : "'";
  const std::string help = UnderWine() ? "/?" : "--help";
  for (const auto& args : all) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    BbsTree tree;
    tree.Write("MASTER.CAT", "AN OLD LINE\r\n");
    tree.Write("files.far", "C:\\AREA1.LST x\r\n");
    tree.Write("-files.far", "C:\\AREA1.LST x\r\n");
    const auto before = TreeState(tree);
    RunResult result = tree.Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // Named as Unix tools name it; one that stands alone names itself so.
    const bool alone = args[0] == "--help" || args[0] == "--version" || args[0] == "/?";
    EXPECT_EQ(result.err,
              "korvantx: " +
                  std::string(alone ? "option " + q + args[0] + q + " takes no other argument"
                                    : "unrecognized option " + q + args[0] + q) +
                  "\nkorvantx: try " + q + "korvantx " + help + q +
                  " for more information; no file was touched\n");
    EXPECT_EQ(TreeState(tree), before);
  }
  // The same name as a path is a pointer file like any other.
  BbsTree tree;
  tree.Write("-files.far", "; no areas\r\n");
  RunResult result = tree.Run({".\\-files.far"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Reading the .FAR pointer file .\\-FILES.FAR.....\r\n"),
            std::string::npos)
      << result.out;
}

// A run started outside every mapped folder cannot start; standard error says where to go
// first (the pointer file's folder, when the command line tells it), then how to map.
TEST(CommandLineE2e, NoMappedFolderHoldsTheWorkingDirectory) {
  if (UnderWine()) {
    GTEST_SKIP() << "on Windows the real drives exist: the working directory always lies on one";
  }
  static const struct {
    const char* name;
    const char* arg;  // @ROOT@ stands for the tree's folder
    bool folderKnown;
  } cases[] = {
      {"a name in the working directory", "ptr.far", false},
      {"a DOS path on the mapped drive", "C:\\FILES.FAR", true},
      {"a host path", "@ROOT@/bbs-only/FILES.FAR", true},
      {"a DOS path on a drive not mapped", "D:\\FILES.FAR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.Folder("elsewhere");
    tree.Write("bbs-only/FILES.FAR", "; no areas\r\n");
    std::string arg = c.arg;
    if (arg.rfind("@ROOT@", 0) == 0) arg.replace(0, 6, tree.root());
    RunOptions options;
    options.args = {arg};
    options.cwd = "elsewhere";
    options.env = {{"KORVANTX_DRIVE_C", tree.HostPath("bbs-only")}};
    RunResult result = tree.Run(options);
    EXPECT_EQ(result.out, "\r\nError during run-time initialization\r\n");
    EXPECT_EQ(result.status, 1);
    const std::string folder =
        c.folderKnown ? " (" + tree.HostPath("bbs-only") + ", which holds the pointer file)" : "";
    EXPECT_EQ(result.err, "korvantx: the working directory " + tree.HostPath("elsewhere") +
                              " lies on no mapped drive (C: is " + tree.HostPath("bbs-only") +
                              "); cd to the board's folder" + folder +
                              " and run korvantx there, or map a drive onto a folder that"
                              " holds the working directory with KORVANTX_DRIVE_<letter>\n");
    EXPECT_FALSE(tree.Exists("elsewhere/MASTER.CAT"));
  }
}
}  // namespace
}  // namespace korvantx::e2e
