/*
 * Checks the marker search, the line reader and the block reader by feeding them small tables of
 * bytes. The line reader works on the globals TextBuffer, TextBufferSize and TextPos, so its
 * fixture sets them before a read and clears them afterwards. ReadTextBlock is given temporary
 * files and leaves its results in HelpText, FinishedText and FilesText, which are compared as one
 * value. A damaged source ends the whole process, so those cases run in a forked child whose exit
 * status and output are examined.
 */
#include "texts/texts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace {

// Points the reader at a table of bytes.
class TextLineTest : public ::testing::Test {
 protected:
  void Use(const std::string& bytes) {
    // The bytes are copied because TextBuffer keeps pointing at them after the caller's string,
    // often a temporary, is gone.
    Bytes.assign(bytes.begin(), bytes.end());
    TextBuffer = Bytes.data();
    TextBufferSize = static_cast<std::int32_t>(Bytes.size());
    TextPos = 0;
  }
  // Every line up to the end of the table.
  std::vector<std::string> AllLines() {
    // The loop ends because each read moves TextPos on, even over an empty line. A line end that
    // closes the table adds no further empty line.
    std::vector<std::string> lines;
    while (TextPos < TextBufferSize) lines.emplace_back(ReadTextLine(TextBuffer).View());
    return lines;
  }
  // Bytes dies with the fixture, so the global pointer must not outlive it.
  void TearDown() override {
    TextBuffer = nullptr;
    TextBufferSize = 0;
    TextPos = 0;
  }
  std::vector<unsigned char> Bytes;
};

std::int32_t Find(const std::string& marker, const std::string& bytes) {
  return FindMarker(marker, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<std::int32_t>(bytes.size()));
}

TEST(FindMarkerTest, TriesEvenOffsetsOnly) {
  struct Case {
    std::string Data;
    std::int32_t Expected;
  } cases[] = {
      {"##starttextu", 0},
      {"ab##starttextu", 2},
      {"a##starttextu", -1},               // odd offset: not seen
      {"a##starttextu##starttextu", -1},   // the second copy is odd too
      {"a##starttextu.##starttextu", 14},  // the first even copy
      {"xxxx##starttextu", 4},             // ends at the last byte
      {"xxxx##starttext", -1},             // cut one byte short
      {"##STARTTEXTU", -1},                // the search is case-sensitive
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Find("##starttextu", c.Data), c.Expected) << c.Data;
}

TEST(FindMarkerTest, LooksAtTheGivenSizeOnly) {
  // The marker starts at offset 2 and is 12 bytes long, so it needs all 14 bytes; a size of 13
  // withholds its last letter.
  const std::string bytes = "ab##starttextu";
  EXPECT_EQ(FindMarker("##starttextu", reinterpret_cast<const unsigned char*>(bytes.data()), 13),
            -1);
}

TEST_F(TextLineTest, EndsLinesAtCrLfAndCrOnly) {
  Use("one\r\ntwo\rthree\nstill three\r\n\r\nlast");
  EXPECT_EQ(AllLines(), (std::vector<std::string>{"one", "two", "three\nstill three", "", "last"}));
}

TEST_F(TextLineTest, CrAsTheLastByteEndsTheLineWithinTheBuffer) {
  Use("end\r");
  EXPECT_EQ(ReadTextLine(TextBuffer).View(), "end");
  EXPECT_EQ(TextPos, 4);
}

TEST_F(TextLineTest, LfBeyondTheBufferIsNotLookedAt) {
  // The byte behind the buffer is an LF, but it is not the buffer's: only the CR is consumed.
  Use("a\r\n");
  TextBufferSize = 2;
  EXPECT_EQ(ReadTextLine(TextBuffer).View(), "a");
  EXPECT_EQ(TextPos, 2);
  // Reading at the end gives an empty line and leaves the position alone, so an empty result does
  // not tell the end from a blank line; only comparing TextPos with the size does.
  EXPECT_EQ(ReadTextLine(TextBuffer).View(), "");
  EXPECT_EQ(TextPos, 2);
}

TEST_F(TextLineTest, LongLinesComeInPiecesOf255) {
  const std::string a255(255, 'a');
  // A full piece leaves its CR LF unread, hence the empty line after the a's. The 300 b's split
  // into 255 and 45, and the shorter piece consumes its line end. The 510 c's split evenly and
  // nothing follows them.
  Use(a255 + "\r\n" + std::string(300, 'b') + "\r\n" + std::string(510, 'c'));
  EXPECT_EQ(AllLines(),
            (std::vector<std::string>{a255, "", std::string(255, 'b'), std::string(45, 'b'),
                                      std::string(255, 'c'), std::string(255, 'c')}));
}

TEST_F(TextLineTest, PieceLeavesThePositionBehindIts255thCharacter) {
  Use(std::string(255, 'a') + "\r\nb");
  EXPECT_EQ(ReadTextLine(TextBuffer).Length(), 255);
  EXPECT_EQ(TextPos, 255);
}

// Temporary text sources, named in the DOS view.
class TextBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenMode = 0; }
  // Writes bytes to a fresh file and gives its DOS-view name.
  std::string Source(const std::string& bytes) {
    // The counter gives every source its own name within the test's tree: source0, source1 and so
    // on.
    const std::string name = "source" + std::to_string(Sources++);
    tree.File(name, bytes);
    return tree.Dos(name);
  }
  TempTree tree;
  // Initialised from tree, so it must stay declared after it.
  const std::string Dir = tree.Root();
  int Sources = 0;
};

// Groups the three results so that one comparison covers them and a failure prints them all.
struct Texts {
  std::string Help, Finished, Files;
  bool operator==(const Texts& o) const {
    return Help == o.Help && Finished == o.Finished && Files == o.Files;
  }
};

std::ostream& operator<<(std::ostream& out, const Texts& t) {
  return out << "help [" << t.Help << "] finished [" << t.Finished << "] files [" << t.Files << "]";
}

const char Body[] =
    "#napoveda\r\nHelp one\r\n\r\nHelp two\r\n#hotovo\r\nDone\r\nCount\r\n#souboru\r\nfiles.\r\n"
    "#konec\r\n";
// Each section treats line ends differently: help lines are each followed by CR LF, summary lines
// are each preceded by one, and the files lines are joined with nothing between.
const Texts BodyTexts{"Help one\r\n\r\nHelp two\r\n", "\r\nDone\r\nCount", "files."};

TEST_F(TextBlockTest, ExtractsTheThreeTexts) {
  const std::string a255(255, 'a');
  // A section ends only at the exact keyword expected next; other keywords, or ones with a blank
  // or capitals, are plain text. In the last case, sizeof Body - 3 drops the terminating zero and
  // the final CR LF.
  struct Case {
    const char* What;
    std::string Bytes;
    Texts Expected;
  } cases[] = {
      {"marker line first", std::string("##starttextu\r\n") + Body, BodyTexts},
      {"no marker line", Body, BodyTexts},
      {"stray byte before the marker", std::string("x##starttextu\r\n") + Body, BodyTexts},
      {"preamble lines", std::string("junk\r\n#NAPOVEDA\r\n") + Body, BodyTexts},
      {"keywords with a blank or in capitals",
       "#napoveda\r\n#hotovo \r\n #hotovo\r\n#HOTOVO\r\n#hotovo\r\n#souboru \r\n#souboru\r\n"
       "#konec \r\n#konec\r\n",
       {"#hotovo \r\n #hotovo\r\n#HOTOVO\r\n", "\r\n#souboru ", "#konec "}},
      {"other keywords inside a section",
       "#napoveda\r\n#souboru\r\n#konec\r\n#napoveda\r\n#hotovo\r\n#napoveda\r\n#konec\r\n"
       "#souboru\r\n#hotovo\r\n#konec\r\n",
       {"#souboru\r\n#konec\r\n#napoveda\r\n", "\r\n#napoveda\r\n#konec", "#hotovo"}},
      {"tail lines joined",
       "#napoveda\r\n#hotovo\r\n#souboru\r\nfiles\r\n.\r\n\r\n#konec\r\n",
       {"", "", "files."}},
      {"empty sections", "#napoveda\r\n#hotovo\r\n#souboru\r\n#konec\r\n", {"", "", ""}},
      {"empty summary lines",
       "#napoveda\r\n#hotovo\r\n\r\n\r\n#souboru\r\n#konec\r\n",
       {"", "\r\n\r\n", ""}},
      {"LF alone and CR alone", "#napoveda\rA\nB\r#hotovo\r#souboru\r#konec", {"A\nB\r\n", "", ""}},
      {"long help lines",
       "#napoveda\r\n" + a255 + "\r\n" + std::string(300, 'b') +
           "\r\n#hotovo\r\n#souboru\r\n"
           "#konec\r\n",
       {a255 + "\r\n\r\n" + std::string(255, 'b') + "\r\n" + std::string(45, 'b') + "\r\n", "",
        ""}},
      {"everything after the end ignored", std::string(Body) + "#napoveda\r\nmore\r\n", BodyTexts},
      {"no line end after the last keyword", std::string(Body, sizeof Body - 3), BodyTexts},
  };
  for (const auto& c : cases) {
    // The globals are not reset between cases, so the cases with empty sections also show that
    // earlier texts are replaced.
    ReadTextBlock(Source(c.Bytes));
    EXPECT_EQ((Texts{HelpText, FinishedText, FilesText}), c.Expected) << c.What;
    EXPECT_EQ(TextBuffer, nullptr) << c.What;
  }
}

TEST_F(TextBlockTest, ReadsFromTheFirstMarkerAtAnEvenOffset) {
  std::string earlier = "#napoveda\r\nearlier\r\n#hotovo\r\n#souboru\r\n#konec\r\n";
  // The earlier block is 47 bytes long, so one byte of padding puts the marker at 48.
  if (earlier.size() % 2 != 0) earlier += "x";
  const std::string later = std::string("##starttextu\r\n") + Body;

  ReadTextBlock(Source(earlier + later));
  EXPECT_EQ(HelpText, BodyTexts.Help);

  // One byte more puts the marker at an odd offset: it is not seen, so reading starts at 0.
  ReadTextBlock(Source(earlier + "x" + later));
  EXPECT_EQ(HelpText, "earlier\r\n");
}

// The shipped block gives the texts the summary line and the help are made of.
TEST_F(TextBlockTest, ShippedBlock) {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind("/tests/")) + "/texts/block.txt";
  // Binary mode keeps the CR LF pairs, which the comparisons below count on.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream block;
  block << in.rdbuf();
  std::string lines = block.str();
  // Lines 3..32 of the block are the help.
  std::size_t start = lines.find("#napoveda\r\n") + 11;
  std::size_t end = lines.find("#hotovo\r\n");

  // The zeros and the 12 capital letters, which the case-sensitive search passes over, place the
  // block at offset 1012, which is even.
  ReadTextBlock(Source(std::string(1000, '\0') + "##STARTTEXTU" + block.str()));
  EXPECT_EQ(HelpText, lines.substr(start, end - start));
  EXPECT_EQ(HelpText.substr(0, 22), "Twinlyst version 1.1\r\n");
  EXPECT_EQ(FinishedText, "\r\nFinished hashing!\r\nI scanned");
  EXPECT_EQ(FilesText, "files.");
}

struct ChildResult {
  std::string Out;
  int Status = -1;
};

// Runs ReadTextBlock in a child process with standard output going to a file.
ChildResult ReadInChild(const std::string& dosName, const std::string& outPath) {
  // fork copies unwritten stdio output; flushed by the child, it would end up in the captured
  // file.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 marks a failed redirection, apart from the 1 the test expects. _exit skips the exit
    // handlers inherited from the test program.
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    char name[] = "unit_texts";
    char* argv[] = {name, nullptr};
    StartPlatform(1, argv);
    ReadTextBlock(dosName);
    _exit(99);  // returned: the texts were taken as complete
  }
  int status = 0;
  // Waiting first ensures that the child has finished writing before the file is read.
  waitpid(pid, &status, 0);
  ChildResult result;
  std::ifstream in(outPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  result.Out = s.str();
  // A child killed by a signal gives 128 plus its number, for example 139 for signal 11, so a
  // crash cannot pass for an ordinary status of 1.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST_F(TextBlockTest, SourceEndingBeforeItsBlockEndsTheRun) {
  // The first 20 bytes stop between the CR and LF after "Help one"; dropping the last 4 leaves
  // "#kon".
  const std::string body = Body;
  // With LF alone the whole source is one line, so no keyword is ever matched. The "\x7f" literal
  // is separate because the E of "ELF" would otherwise be read as another hex digit.
  struct Case {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"empty file", ""},
      {"no block at all",
       "\x7f"
       "ELF and nothing else\r\n"},
      {"LF line ends", "#napoveda\nHelp\n#hotovo\nDone\n#souboru\nfiles.\n#konec\n"},
      {"no end keyword", body.substr(0, body.find("#konec"))},
      {"cut inside the help", body.substr(0, 20)},
      {"cut inside the end keyword", body.substr(0, body.size() - 4)},
  };
  const std::string outPath = Dir + "/out";
  for (const auto& c : cases) {
    const std::string name = Source(c.Bytes);
    ChildResult r = ReadInChild(name, outPath);
    EXPECT_EQ(r.Status, 1) << c.What;
    EXPECT_EQ(r.Out, "Text block damaged or missing: " + name + "\r\n") << c.What;
  }
}

}  // namespace
