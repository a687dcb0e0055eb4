// The split as a library call: what a front end hears (each piece as it
// starts, the bytes done, all of them at the end), a Cancel that leaves
// nothing behind, and the problems found before the first byte.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "split_core.h"

namespace {

// A file that cannot be opened comes back as an empty vector, not as a failure, so callers check
// the size or the content.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)data.data(), (std::streamsize)data.size());
}

// A folder that does not exist gives the same empty list as an empty one. Sorted because readdir
// promises no order.
std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own temporary tree holding one source file. The folder in out_ is named but
// not created, so the split has to make it, and a cancelled one has to take it away again.
class Split : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/mendrel-split-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    source_ = dir_ + "/source";
    ASSERT_EQ(mkdir(source_.c_str(), 0755), 0);
    out_ = dir_ + "/out";
    // 3145805 bytes, one more than a multiple of four, so four pieces cannot all get the same
    // share.
    data_.resize(3 * 1024 * 1024 + 77);
    uint32_t x = 12345;
    for (uint8_t &b : data_) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    file_ = source_ + "/report.doc";
    WriteFile(file_, data_);
    stub_ = ReadFile(MENDREL_TEST_STUB);
    ASSERT_FALSE(stub_.empty());
    // Not a member of the fixture, so a value set by an earlier test would otherwise carry over.
    NameCodePage = DefaultCodePage;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  // A valid request but for the division: each test adds either Pieces or PieceSize.
  SplitRequest Request() {
    SplitRequest r;
    r.File = file_;
    r.Folder = out_;
    r.CodePage = 1252;
    r.Stub = stub_;
    return r;
  }

  std::string dir_, source_, out_, file_;
  std::vector<uint8_t> data_, stub_;
};

// Notes what WriteSplit reports and can ask it to stop. With CancelAt left at its maximum it does
// not cancel in these tests.
struct Recorder : SplitObserver {
  std::vector<uint32_t> Started;
  std::vector<std::string> Paths;
  std::vector<uint64_t> Done;
  uint64_t Total = 0;
  uint64_t CancelAt = UINT64_MAX;  // cancels once this many bytes are done
  void StartPiece(uint32_t number, uint64_t, const std::string &path) override {
    Started.push_back(number);
    Paths.push_back(path);
  }
  void Advance(uint64_t done, uint64_t total) override {
    Done.push_back(done);
    Total = total;
  }
  // Judges by the last progress reported, so it cannot cancel before the first Advance. The empty
  // check must come first, as back() on an empty vector is undefined.
  bool Cancelled() override { return !Done.empty() && Done.back() >= CancelAt; }
};

TEST_F(Split, ProgressReachesTheWholeFileAndThePiecesHoldItsData) {
  SplitRequest request = Request();
  request.Pieces = 4;
  SplitProblem problem;
  SplitPlanPtr plan = PlanSplit(request, &problem);
  ASSERT_TRUE(plan) << problem.Text;
  ASSERT_EQ(PlanPieceCount(*plan), 4u);
  EXPECT_TRUE(Names(dir_ + "/out").empty()) << "the plan writes nothing";
  Recorder recorder;
  std::vector<std::string> removed;
  ASSERT_TRUE(WriteSplit(plan.get(), &recorder, &problem, &removed)) << problem.Text;
  EXPECT_EQ(problem.Kind, SplitNoProblem);
  EXPECT_EQ(recorder.Started, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(recorder.Paths, PlanPaths(*plan));
  EXPECT_EQ(recorder.Paths[0], out_ + "/report.doc.1.exe");
  ASSERT_FALSE(recorder.Done.empty());
  // Strictly rising: a repeated figure fails as well as a falling one.
  for (size_t i = 1; i < recorder.Done.size(); i++) EXPECT_GT(recorder.Done[i], recorder.Done[i - 1]);
  EXPECT_EQ(recorder.Done.back(), data_.size());
  EXPECT_EQ(recorder.Total, data_.size());
  // Each piece ends with its share of the data, in order.
  std::vector<uint8_t> joined;
  for (size_t n = 0; n < 4; n++) {
    // The remainder goes to the first pieces, one byte each: 3145805 / 4 is 786451 with 1 left
    // over, so piece 1 holds 786452 bytes and the others 786451.
    size_t share = data_.size() / 4 + (n < data_.size() % 4 ? 1 : 0);
    std::vector<uint8_t> piece = ReadFile(PlanPaths(*plan)[n]);
    // Must hold before the next line, which steps back share bytes from the end and would
    // otherwise leave the vector.
    ASSERT_GE(piece.size(), share);
    joined.insert(joined.end(), piece.end() - (long)share, piece.end());
  }
  EXPECT_TRUE(joined == data_);
  EXPECT_EQ(Names(out_).size(), 4u) << "no file but the pieces";
}

TEST_F(Split, CancelInTheMiddleLeavesNothing) {
  SplitRequest request = Request();
  request.Folder = out_ + "/made/by/split";
  // The size of a whole piece, stub included, so three pieces are needed for 3145805 bytes.
  request.PieceSize = 1457664;
  request.SizeText = "1.44M";
  SplitProblem problem;
  SplitPlanPtr plan = PlanSplit(request, &problem);
  ASSERT_TRUE(plan) << problem.Text;
  ASSERT_EQ(PlanPieceCount(*plan), 3u);
  Recorder recorder;
  // Half is 1572902 bytes, more than the 1457664 that piece 1 could hold at most, so one piece is
  // already complete when the cancel comes.
  recorder.CancelAt = data_.size() / 2;  // during piece 2
  std::vector<std::string> removed;
  EXPECT_FALSE(WriteSplit(plan.get(), &recorder, &problem, &removed));
  EXPECT_EQ(problem.Kind, SplitCancelled);
  EXPECT_GE(recorder.Started.size(), 2u);
  EXPECT_LT(recorder.Done.back(), data_.size());
  // Neither a piece, nor a temporary file, nor the folders the split made.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"source"}));
  EXPECT_EQ(Names(source_), (std::vector<std::string>{"report.doc"}));
}

TEST_F(Split, ProblemsFoundBeforeAnythingIsWritten) {
  struct Case {
    const char *What;
    std::string Name;
    unsigned CodePage;
    SplitProblemKind Kind;
  } cases[] = {
      {"a device name", "CON.txt", 1252, SplitNameDevice},
      {"a character the code page lacks", "\xCE\xA9mega.doc", 1252, SplitNameCharacter},
      {"a character Windows refuses", "a?b.doc", 1252, SplitNameForbidden},
      {"a name ending in a dot", "report.", 1252, SplitNameEnding},
  };
  for (const Case &c : cases) {
    SplitRequest request = Request();
    // The name to store is given apart from the path, so the source stays report.doc and no file
    // with a refused name has to exist.
    request.HasName = true;
    request.Name = c.Name;
    request.CodePage = c.CodePage;
    request.Pieces = 2;
    SplitProblem problem;
    EXPECT_FALSE(PlanSplit(request, &problem)) << c.What;
    EXPECT_EQ(problem.Kind, c.Kind) << c.What << ": " << problem.Text;
    std::string stored;
    // The name check by itself must reach the same verdict as the whole plan.
    EXPECT_EQ(CheckStoredName(c.Name, c.CodePage, &stored, "the name").Kind, c.Kind) << c.What;
  }
  // The way out is named: the code pages that hold the name.
  std::string stored;
  // Omega as two UTF-8 bytes. The escape ends at the m, which is no hex digit.
  SplitProblem greek = CheckStoredName("\xCE\xA9mega.doc", 1252, &stored, "the name");
  EXPECT_EQ(greek.Character, "\xCE\xA9");
  EXPECT_NE(greek.Holders.find("1253"), std::string::npos) << greek.Holders;
  EXPECT_EQ(CheckStoredName("\xCE\xA9mega.doc", 1253, &stored, "the name").Kind, SplitNoProblem);

  // Too many pieces for split (64 GiB sparse, no byte of it read: over a
  // million pieces of a stub and 400 bytes), too many for the counted kind
  // asked for, and a size below the stub's own.
  SplitRequest request = Request();
  request.File = source_ + "/large.bin";
  // The comma operator creates the empty file before truncate stretches it. The cast comes before
  // the shift because 64 << 30 overflows an int.
  ASSERT_EQ(truncate((WriteFile(request.File, {}), request.File.c_str()), (off_t)64 << 30), 0);
  request.PieceSize = stub_.size() + 400;
  request.SizeText = "tiny";
  SplitProblem problem;
  EXPECT_FALSE(PlanSplit(request, &problem));
  EXPECT_EQ(problem.Kind, SplitTooManyPieces) << problem.Text;
  EXPECT_EQ(problem.Limit, MaxSplitPieces());
  // At 1 MiB a piece this would also need at least 65536 pieces, but the file's size is the
  // problem reported, with the limit of 255 still filled in.
  request.PieceSize = 1 << 20;  // the counted kind also holds no file of 4 GiB or more
  request.Kind = "counted";
  EXPECT_FALSE(PlanSplit(request, &problem));
  EXPECT_EQ(problem.Kind, SplitFileTooLarge) << problem.Text;
  EXPECT_EQ(problem.Limit, 255u);
  request.Kind = "";
  request.PieceSize = 100;
  EXPECT_FALSE(PlanSplit(request, &problem));
  EXPECT_EQ(problem.Kind, SplitTooSmall) << problem.Text;
  // Above the stub's length, not equal to it: a piece of just that length would have no room for
  // data.
  EXPECT_GT(problem.Number, stub_.size());
  EXPECT_TRUE(Names(dir_) == std::vector<std::string>{"source"}) << "nothing written";
  EXPECT_EQ(Names(source_), (std::vector<std::string>{"large.bin", "report.doc"}));
}

TEST_F(Split, ExistingPiecesAreReplacedOnlyWhenAsked) {
  ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  // Only the second target exists, so looking at the first piece's path would not be enough.
  WriteFile(out_ + "/report.doc.2.vrk", {1, 2, 3});
  SplitRequest request = Request();
  request.Pieces = 2;
  SplitProblem problem;
  EXPECT_FALSE(PlanSplit(request, &problem));
  EXPECT_EQ(problem.Kind, SplitTargetExists);
  EXPECT_EQ(problem.Path, out_ + "/report.doc.2.vrk");
  request.Replace = true;
  SplitPlanPtr plan = PlanSplit(request, &problem);
  ASSERT_TRUE(plan) << problem.Text;
  EXPECT_EQ(PlanReplaced(*plan), (std::vector<std::string>{out_ + "/report.doc.2.vrk"}));
  std::vector<std::string> removed;
  // No observer is passed: progress and cancelling are optional.
  ASSERT_TRUE(WriteSplit(plan.get(), NULL, &problem, &removed)) << problem.Text;
  EXPECT_GT(ReadFile(out_ + "/report.doc.2.vrk").size(), 3u);
}

TEST_F(Split, AFolderThatCannotBeMadeLeavesNothing) {
  SplitRequest request = Request();
  request.Folder = file_ + "/inside";  // below a file
  request.Pieces = 2;
  SplitProblem problem;
  SplitPlanPtr plan = PlanSplit(request, &problem);
  // Either step may find the problem. Both fill the same struct, so the checks below hold
  // whichever one refused.
  if (plan) {
    std::vector<std::string> removed;
    EXPECT_FALSE(WriteSplit(plan.get(), NULL, &problem, &removed));
  }
  EXPECT_EQ(problem.Kind, SplitCannotMakeFolder) << problem.Text;
  EXPECT_EQ(problem.Path, request.Folder);
  EXPECT_EQ(Names(source_), (std::vector<std::string>{"report.doc"}));
  EXPECT_EQ(ReadFile(file_), data_);
}

}  // namespace
