// The join engine driven by the scripted front end: one table of sets
// covers the rules, a few tests the paths that a table row cannot show.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "join_engine.h"
#include "make_header.h"
#include "scripted_front_end.h"

namespace {

Bytes Pattern(size_t size, unsigned seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = (uint8_t)((i * 31 + seed * 7) >> 3);
  return b;
}

// A set in memory: piece 1's data (read from its tail by the front end),
// each later piece's file under the naming's paths, and the rebuilt file.
struct Set {
  PayloadHeader Header;
  PieceNaming Naming;
  std::vector<Bytes> Data;  // each piece's data, [0] piece 1
  Bytes Joined;
  PieceSums Sums;
  Bytes SelfTail;  // after piece 1's data in the self-joining file: a signing tool's padding and table
};

Set MakeSet(HeaderKind kind, bool shortScheme, std::vector<size_t> sizes, long long total = -1) {
  Set s;
  size_t sum = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    s.Data.push_back(Pattern(sizes[i], (unsigned)i + 1));
    s.Joined.insert(s.Joined.end(), s.Data.back().begin(), s.Data.back().end());
    sum += sizes[i];
  }
  s.Header = MakeHeader(kind, "report.doc", total >= 0 ? (uint64_t)total : (uint64_t)sum, (uint32_t)sizes.size());
  memset(&s.Naming, 0, sizeof s.Naming);
  strcpy(s.Naming.Folder, "d");
  DetectNamingScheme(shortScheme ? "REPORT~1.EXE" : "report.doc.1.exe", s.Header.Name, &s.Naming);
  EXPECT_EQ(s.Naming.ShortScheme, shortScheme);
  memset(&s.Sums, 0, sizeof s.Sums);
  s.Sums.Version = 1;
  s.Sums.PieceCount = (uint32_t)sizes.size();
  uint32_t whole = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (i < PieceSumsMaxPieces) s.Sums.PieceSum[i] = Crc32Update(0, s.Data[i].data(), s.Data[i].size());
    whole = Crc32Update(whole, s.Data[i].data(), s.Data[i].size());
  }
  s.Sums.FileSum = whole;
  return s;
}

std::string PathOf(const Set &s, uint32_t n) {
  char path[PathCapacity];
  EXPECT_TRUE(FormatPiecePath(s.Naming, n, path));
  return path;
}

Bytes PieceFile(const Set &s, uint32_t n, const Bytes &data) {
  uint8_t header[MaxHeaderLength];
  uint32_t h = WriteHeader(s.Header, n, header);
  Bytes file(header, header + h);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

void PlaceLaterPieces(const Set &s, ScriptedWorld *w) {
  for (uint32_t n = 2; n <= s.Data.size(); ++n) w->Files[PathOf(s, n)] = PieceFile(s, n, s.Data[n - 1]);
}

struct Result {
  JoinOutcome Outcome;
  std::string Events;
  PieceSearch Search;  // as the join settled it
};

// Runs the engine over the set in w; piece 1 is handed over at its data.
Result Join(const Set &s, ScriptedWorld *w, bool checkSums) {
  Scripted = w;
  w->HeaderBytes = HeaderLength(s.Header);
  Bytes self = PieceFile(s, 1, s.Data.empty() ? Bytes() : s.Data[0]);
  self.insert(self.end(), s.SelfTail.begin(), s.SelfTail.end());
  w->Files["self"] = self;
  Sha256Start(&w->Hash);
  JoinRun run;
  memset(&run, 0, sizeof run);
  run.Header = &s.Header;
  PieceNaming naming = s.Naming;
  run.Naming = &naming;
  run.Sums = checkSums ? &s.Sums : NULL;
  run.FirstLength = s.SelfTail.empty() ? JoinToEnd : s.Data[0].size();
  strcpy(run.Path, "self");
  Result r;
  r.Outcome = RunJoin(&run, OpenScripted(w, "self", w->HeaderBytes));
  r.Events = EventText(*w);
  r.Search = naming.Search;
  EXPECT_EQ(w->Open, 0) << "a file left open";
  EXPECT_EQ(run.Copied, w->Target.size());
  Scripted = NULL;
  return r;
}

struct Row {
  const char *Name;
  HeaderKind Kind;
  bool ShortScheme;
  std::vector<size_t> Sizes;
  long long Total;  // -1: the sizes' sum
  bool Sums;
  // Changes the world before the join (files, script); may use the set.
  std::function<void(const Set &, ScriptedWorld *)> Arrange;
  JoinOutcome Outcome;
  const char *Events;
};

void NoChange(const Set &, ScriptedWorld *) {}

TEST(JoinEngine, TableOfSets) {
  std::vector<Row> rows = {
      // Both kinds, both schemes, whole.
      {"counted long", Counted, false, {1500, 2048, 700}, -1, false, NoChange, JoinDone, "T1 T2 T3"},
      {"counted short", Counted, true, {3000, 1024, 10}, -1, false, NoChange, JoinDone, "T1 T2 T3"},
      {"sized long", SizeBounded, false, {1024, 0, 5000}, -1, false, NoChange, JoinDone, "T1 T2 T3"},
      {"sized short", SizeBounded, true, {2000, 2000}, -1, false, NoChange, JoinDone, "T1 T2"},
      {"counted empty pieces", Counted, false, {0, 0, 3}, -1, false, NoChange, JoinDone, "T1 T2 T3"},
      {"counted one piece", Counted, false, {2500}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)] = Bytes(10, 'x'); }, JoinDone, "T1"},
      {"sized total reached by piece 1", SizeBounded, false, {4096}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)] = PieceFile(s, 2, Bytes(5, 'x')); }, JoinDone, "T1"},
      {"sized total 0 and piece 1 empty", SizeBounded, false, {0}, -1, false, NoChange, JoinDone, "T1"},
      // Missing and wrong pieces: asked for; a retry with another path takes it from there.
      {"missing, given up", Counted, false, {100, 100, 100}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files.erase(PathOf(s, 2)); }, JoinGivenUp, "T1 A2:missing"},
      {"missing, found elsewhere", Counted, false, {100, 100, 100}, -1, false,
       [](const Set &s, ScriptedWorld *w) {
         w->Files["elsewhere"] = w->Files[PathOf(s, 2)];
         w->Files.erase(PathOf(s, 2));
         w->Script = {{AnswerRetry, "nothing"}, {AnswerRetry, "elsewhere"}};
       },
       JoinDone, "T1 A2:missing A2:missing T2 T3"},
      {"wrong number", Counted, false, {100, 100, 100}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)][4] = 3; }, JoinGivenUp, "T1 A2:not-accepted"},
      {"other set's piece", SizeBounded, false, {100, 100}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)][6] ^= 1; }, JoinGivenUp, "T1 A2:not-accepted"},
      // Cut inside the header: no piece, even where the zeros would match.
      {"cut in header", Counted, false, {100, 100}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)].resize(8); }, JoinGivenUp, "T1 A2:not-accepted"},
      {"sized cut in reserved bytes", SizeBounded, false, {100, 0, 50}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)].resize(HeaderLength(s.Header) - 1); }, JoinGivenUp,
       "T1 A2:not-accepted"},
      {"empty file", Counted, false, {100, 100}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)].clear(); }, JoinGivenUp, "T1 A2:not-accepted"},
      // Sizes.
      {"counted short of the total", Counted, false, {1500, 1500}, 4000, false, NoChange, JoinWrongSize,
       "T1 T2 F:wrong-size"},
      {"counted past the total", Counted, false, {1500, 1500}, 2000, false, NoChange, JoinWrongSize,
       "T1 T2 F:wrong-size"},
      {"counted 0 pieces", Counted, false, {}, 0, false, NoChange, JoinDone, ""},
      {"counted 0 pieces with a size", Counted, false, {}, 100, false, NoChange, JoinWrongSize, "F:wrong-size"},
      {"sized short: the next piece is asked for", SizeBounded, false, {1500, 1500}, 4000, false, NoChange,
       JoinGivenUp, "T1 T2 A3:missing"},
      {"sized past the total", SizeBounded, false, {1500, 1500, 1500}, 2000, false, NoChange, JoinTooLong,
       "T1 T2 F:too-long@2"},
      {"sized past the total with piece 1", SizeBounded, false, {1500}, 1000, false, NoChange, JoinTooLong,
       "T1 F:too-long@1"},
      // Checksums.
      {"sums match", Counted, false, {3000, 1024, 10}, -1, true, NoChange, JoinDone, "T1 T2 T3"},
      {"damaged, good copy given", Counted, false, {3000, 2100, 10}, -1, true,
       [](const Set &s, ScriptedWorld *w) {
         w->Files["good"] = w->Files[PathOf(s, 2)];
         w->Files[PathOf(s, 2)][HeaderLength(s.Header) + 1500] ^= 0x40;
         w->Script = {{AnswerRetry, "good"}};
       },
       JoinDone, "T1 T2 A2:damaged T2 T3"},
      {"damaged, given up", SizeBounded, false, {3000, 2100}, -1, true,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)].back() ^= 1; }, JoinGivenUp, "T1 T2 A2:damaged"},
      {"piece 1 damaged", Counted, false, {3000, 2100}, -1, true,
       [](const Set &, ScriptedWorld *) {}, JoinSelfDamaged, "T1 F:self-damaged"},
      {"more pieces recorded than the set has", Counted, false, {100, 100}, -1, true, NoChange, JoinFileDamaged,
       "T1 T2 F:file-damaged"},
      // The large kind: counted, its number in 32 bits.
      {"large long", Large, false, {1500, 0, 700}, -1, false, NoChange, JoinDone, "T1 T2 T3"},
      {"large short", Large, true, {3000, 1024}, -1, false, NoChange, JoinDone, "T1 T2"},
      {"large short of the total", Large, false, {1500, 1500}, 4000, false, NoChange, JoinWrongSize,
       "T1 T2 F:wrong-size"},
      {"large number's high byte", Large, false, {100, 100}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->Files[PathOf(s, 2)][5] = 1; }, JoinGivenUp, "T1 A2:not-accepted"},
      {"large damaged, good copy given", Large, false, {3000, 2100, 10}, -1, true,
       [](const Set &s, ScriptedWorld *w) {
         w->Files["good"] = w->Files[PathOf(s, 2)];
         w->Files[PathOf(s, 2)][HeaderLength(s.Header) + 1500] ^= 0x40;
         w->Script = {{AnswerRetry, "good"}};
       },
       JoinDone, "T1 T2 A2:damaged T2 T3"},
      // Read errors and the user's stop.
      {"read error", Counted, false, {2048, 2048}, -1, false,
       [](const Set &s, ScriptedWorld *w) { w->FailingReads.insert(PathOf(s, 2)); }, JoinReadFailed,
       "T1 T2 F:read-failed@2"},
      {"stopped", Counted, false, {3000, 3000}, -1, false,
       [](const Set &, ScriptedWorld *w) { w->StopAfterFirstBlock = true; }, JoinStopped, "T1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.Name);
    Set s = MakeSet(row.Kind, row.ShortScheme, row.Sizes, row.Total);
    ScriptedWorld w;
    PlaceLaterPieces(s, &w);
    if (std::string(row.Name) == "piece 1 damaged") s.Sums.PieceSum[0] ^= 1;
    if (std::string(row.Name) == "more pieces recorded than the set has") s.Sums.PieceCount = 3;
    row.Arrange(s, &w);
    Result r = Join(s, &w, row.Sums);
    EXPECT_EQ(r.Outcome, row.Outcome) << OutcomeName(r.Outcome);
    EXPECT_EQ(r.Events, row.Events);
    if (r.Outcome == JoinDone) {
      EXPECT_TRUE(w.Target == s.Joined) << "the rebuilt file differs";
    }
  }
}

// A damaged piece is cut back out before it is asked for again: the target
// then ends where that piece began.
TEST(JoinEngine, DamagedPieceIsCutBackBeforeTheQuestion) {
  Set s = MakeSet(Counted, false, {1500, 2000, 10}, -1);
  ScriptedWorld w;
  PlaceLaterPieces(s, &w);
  w.Files[PathOf(s, 2)][HeaderLength(s.Header)] ^= 1;
  Result r = Join(s, &w, true);  // given up at the question: the target stays as the question found it
  EXPECT_EQ(r.Outcome, JoinGivenUp);
  EXPECT_EQ(r.Events, "T1 T2 A2:damaged");
  EXPECT_EQ(w.Target.size(), 1500u);
  EXPECT_EQ(w.AskedPaths.back(), PathOf(s, 2));  // the same path, to be replaced by a good copy
}

// Without the record, a damaged piece goes through as it stands.
TEST(JoinEngine, SumsUncheckedWithoutTheRecord) {
  Set s = MakeSet(Counted, false, {100, 100}, -1);
  ScriptedWorld w;
  PlaceLaterPieces(s, &w);
  w.Files[PathOf(s, 2)].back() ^= 1;
  Result r = Join(s, &w, false);
  EXPECT_EQ(r.Outcome, JoinDone);
  EXPECT_EQ(r.Events, "T1 T2");
  s.Joined.back() ^= 1;
  EXPECT_TRUE(w.Target == s.Joined);
}

// Only the whole file's sum, as for sets of more than 255 pieces.
TEST(JoinEngine, WholeFileSumOnly) {
  for (bool damaged : {false, true}) {
    Set s = MakeSet(SizeBounded, false, {700, 800, 900}, -1);
    s.Sums.PieceCount = 300;  // past what the record holds per piece
    ScriptedWorld w;
    PlaceLaterPieces(s, &w);
    if (damaged) w.Files[PathOf(s, 3)].back() ^= 1;
    Result r = Join(s, &w, true);
    EXPECT_EQ(r.Outcome, damaged ? JoinFileDamaged : JoinDone);
    EXPECT_EQ(r.Events, damaged ? "T1 T2 T3 F:file-damaged" : "T1 T2 T3");
  }
}

// Version 2 of the record: the whole file's SHA-256 is checked once every
// CRC-32 holds, over exactly what was copied (a damaged piece cut back out
// of the hash as out of the target); piece 1 ends at its recorded length,
// before a signature's padding and table.
TEST(JoinEngine, FileDigest) {
  struct Case {
    const char *Name;
    uint32_t Version;
    bool Forged;        // the record's SHA-256 is not the file's, every CRC-32 holds
    bool DamagedFirst;  // piece 2 damaged, then a good copy given
    JoinOutcome Outcome;
    const char *Events;
  } cases[] = {
      {"matches", 2, false, false, JoinDone, "T1 T2 T3"},
      {"forged", 2, true, false, JoinFileDamaged, "T1 T2 T3 F:file-damaged"},
      {"damaged, then a good copy", 2, false, true, JoinDone, "T1 T2 A2:damaged T2 T3"},
      {"version 1 has none", 1, true, false, JoinDone, "T1 T2 T3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Set s = MakeSet(Counted, false, {3000, 2100, 10}, -1);
    s.Sums.Version = c.Version;
    s.Sums.FirstDataLength = 3000;
    Sha256 h;
    Sha256Start(&h);
    Sha256Update(&h, s.Joined.data(), s.Joined.size());
    Sha256Finish(&h, s.Sums.FileDigest);
    if (c.Forged) s.Sums.FileDigest[31] ^= 1;
    s.SelfTail = Bytes(5, 0);
    s.SelfTail.insert(s.SelfTail.end(), 40, 'C');
    ScriptedWorld w;
    PlaceLaterPieces(s, &w);
    if (c.DamagedFirst) {
      w.Files["good"] = w.Files[PathOf(s, 2)];
      w.Files[PathOf(s, 2)][HeaderLength(s.Header) + 2000] ^= 0x40;
      w.Script = {{AnswerRetry, "good"}};
    }
    Result r = Join(s, &w, true);
    EXPECT_EQ(r.Outcome, c.Outcome) << OutcomeName(r.Outcome);
    EXPECT_EQ(r.Events, c.Events);
    if (r.Outcome == JoinDone) {
      EXPECT_TRUE(w.Target == s.Joined) << "the rebuilt file differs";
    }
  }
}

// A survey (the tool's scan) skips what it lacks: a counted set goes on to
// every piece the count names; a sized one cannot know what follows.
TEST(JoinEngine, SurveySkipsWhereTheCountAllows) {
  Set c = MakeSet(Counted, false, {10, 10, 10, 10, 10}, -1);
  ScriptedWorld w;
  PlaceLaterPieces(c, &w);
  w.Files.erase(PathOf(c, 2));
  w.Files.erase(PathOf(c, 4));
  w.Script = {{AnswerSkip, ""}, {AnswerSkip, ""}};
  Result r = Join(c, &w, false);
  EXPECT_EQ(r.Outcome, JoinGivenUp);
  EXPECT_EQ(r.Events, "T1 A2:missing T3 A4:missing T5");  // and no size verdict over the pieces lacking

  Set s = MakeSet(SizeBounded, false, {10, 10, 10}, -1);
  ScriptedWorld v;
  PlaceLaterPieces(s, &v);
  v.Files.erase(PathOf(s, 2));
  v.Script = {{AnswerSkip, ""}};
  r = Join(s, &v, false);
  EXPECT_EQ(r.Outcome, JoinGivenUp);
  EXPECT_EQ(r.Events, "T1 A2:missing");
}

std::string Looked(const ScriptedWorld &w) {
  std::string text;
  for (const std::string &path : w.Looked) text += (text.empty() ? "" : " | ") + path;
  return text;
}

// A self-joining file renamed by a browser ("report.doc.1 (1).exe"): its own
// name reads as the short scheme, whose piece 2 decides when it is there;
// else each piece is looked for with the insertion, then plainly, and taken
// only with its own header.
TEST(JoinEngine, RenamedSelfJoiningFile) {
  const char *own2 = "d\\report.doc.1 (1).exe~2.vrk";
  struct Case {
    const char *Name;
    std::vector<std::string> Renamed;  // the pieces lying under the insertion (the rest lie plainly)
    std::function<void(const Set &, ScriptedWorld *)> Arrange;
    JoinOutcome Outcome;
    const char *Events;
    PieceSearch Search;
    const char *Looked;  // "" when not checked
  } cases[] = {
      {"self renamed, later pieces plain", {}, NoChange, JoinDone, "T1 T2 T3", SearchRenamed,
       "?d\\report.doc.1 (1).exe~2.vrk | d\\report.doc.2 (1).vrk | d\\report.doc.2.vrk | "
       "d\\report.doc.3 (1).vrk | d\\report.doc.3.vrk"},
      {"all renamed", {"d\\report.doc.2 (1).vrk", "d\\report.doc.3 (1).vrk"}, NoChange, JoinDone, "T1 T2 T3",
       SearchRenamed, "?d\\report.doc.1 (1).exe~2.vrk | d\\report.doc.2 (1).vrk | d\\report.doc.3 (1).vrk"},
      {"piece 2 renamed, piece 3 plain", {"d\\report.doc.2 (1).vrk"}, NoChange, JoinDone, "T1 T2 T3", SearchRenamed,
       ""},
      // Another set's piece of the same name under the insertion: passed over for our own.
      {"decoy under the insertion", {},
       [](const Set &s, ScriptedWorld *w) {
         Bytes other = w->Files["d\\report.doc.2.vrk"];
         other[HeaderLength(s.Header) - 3] ^= 1;  // another total size
         w->Files["d\\report.doc.2 (1).vrk"] = other;
       },
       JoinDone, "T1 T2 T3", SearchRenamed, ""},
      {"decoy alone", {},
       [](const Set &s, ScriptedWorld *w) {
         Bytes other = w->Files["d\\report.doc.2.vrk"];
         other[HeaderLength(s.Header) - 3] ^= 1;
         w->Files.erase("d\\report.doc.2.vrk");
         w->Files["d\\report.doc.2 (1).vrk"] = other;
       },
       JoinGivenUp, "T1 A2:not-accepted", SearchRenamed, ""},
      {"piece 2 missing under both names", {},
       [](const Set &, ScriptedWorld *w) { w->Files.erase("d\\report.doc.2.vrk"); }, JoinGivenUp, "T1 A2:missing",
       SearchRenamed, ""},
      // The own scheme's piece 2 is there: it decides, even when it is not this set's.
      {"own scheme's piece 2 there", {},
       [own2](const Set &s, ScriptedWorld *w) { w->Files[own2] = w->Files["d\\report.doc.2.vrk"]; (void)s; },
       JoinGivenUp, "T1 T2 A3:missing", SearchOwnScheme,
       "?d\\report.doc.1 (1).exe~2.vrk | d\\report.doc.1 (1).exe~2.vrk | d\\report.doc.1 (1).exe~3.vrk"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Set s = MakeSet(Counted, false, {1500, 1200, 800}, -1);
    ScriptedWorld w;
    PlaceLaterPieces(s, &w);
    for (const std::string &renamed : c.Renamed) {
      std::string plain = renamed.substr(0, renamed.size() - 8) + ".vrk";
      w.Files[renamed] = w.Files[plain];
      w.Files.erase(plain);
    }
    c.Arrange(s, &w);
    DetectNamingScheme("report.doc.1 (1).exe", s.Header.Name, &s.Naming);
    ASSERT_EQ(s.Naming.Search, SearchUndecided);
    Result r = Join(s, &w, true);
    EXPECT_EQ(r.Outcome, c.Outcome) << OutcomeName(r.Outcome);
    EXPECT_EQ(r.Events, c.Events);
    EXPECT_EQ(r.Search, c.Search);
    if (c.Looked[0]) {
      EXPECT_EQ(Looked(w), c.Looked);
    }
    if (r.Outcome == JoinDone) {
      EXPECT_TRUE(w.Target == s.Joined) << "the rebuilt file differs";
    } else if (c.Search == SearchRenamed) {
      // The prompt offers the first name looked for.
      EXPECT_EQ(w.AskedPaths.back(), "d\\report.doc.2 (1).vrk");
    }
  }
}

// A path the user gives is tried alone, and the next piece is looked for
// under its names again.
TEST(JoinEngine, RenamedSetAskedPathIsTriedAlone) {
  Set s = MakeSet(Counted, false, {100, 100, 100}, -1);
  ScriptedWorld w;
  PlaceLaterPieces(s, &w);
  w.Files["elsewhere"] = w.Files["d\\report.doc.2.vrk"];
  w.Files.erase("d\\report.doc.2.vrk");
  w.Files["d\\report.doc.3 (1).vrk"] = w.Files["d\\report.doc.3.vrk"];
  w.Files.erase("d\\report.doc.3.vrk");
  w.Script = {{AnswerRetry, "elsewhere"}};
  DetectNamingScheme("report.doc.1 (1).exe", s.Header.Name, &s.Naming);
  Result r = Join(s, &w, false);
  EXPECT_EQ(r.Outcome, JoinDone);
  EXPECT_EQ(r.Events, "T1 A2:missing T2 T3");
  EXPECT_EQ(Looked(w),
            "?d\\report.doc.1 (1).exe~2.vrk | d\\report.doc.2 (1).vrk | d\\report.doc.2.vrk | elsewhere | "
            "d\\report.doc.3 (1).vrk");
}

// A sized set still short after piece 255: piece 256 is asked for without
// being looked for, as no header can carry its number.
TEST(JoinEngine, SizedSetPastPiece255) {
  Set s = MakeSet(SizeBounded, false, std::vector<size_t>(255, 1), 300);
  ScriptedWorld w;
  PlaceLaterPieces(s, &w);
  w.Files[PathOf(s, 256)] = PieceFile(s, 0, Bytes(1, 'x'));  // number 256 wraps to 0
  Result r = Join(s, &w, false);
  EXPECT_EQ(r.Outcome, JoinGivenUp);
  EXPECT_EQ(w.Events.back(), "A256:past-last");
  EXPECT_EQ(w.Events.size(), 256u);
}

// A large set goes on past piece 255, with the whole file's sum only.
TEST(JoinEngine, LargeSetPastPiece255) {
  for (bool damaged : {false, true}) {
    Set s = MakeSet(Large, true, std::vector<size_t>(300, 3), -1);
    s.Sums.PieceCount = 300;
    ScriptedWorld w;
    PlaceLaterPieces(s, &w);
    EXPECT_EQ(PathOf(s, 300), "d\\REPO~300.vrk");
    if (damaged) w.Files[PathOf(s, 280)].back() ^= 1;
    Result r = Join(s, &w, true);
    EXPECT_EQ(r.Outcome, damaged ? JoinFileDamaged : JoinDone);
    EXPECT_EQ(w.Events.size(), damaged ? 301u : 300u);
    EXPECT_EQ(w.Events[299], "T300");
    if (!damaged) {
      EXPECT_TRUE(w.Target == s.Joined);
    }
  }
}

// The stub's pace: classic sets as ever (1 KiB blocks, the bar one step a
// block, back to the piece's start when cut back, no last move); large sets
// in 64 KiB blocks with the bar moved by a thousandth of its range at least.
TEST(JoinEngine, PaceOfTheCopy) {
  JoinPace pace;
  StartPace(&pace, MakeHeader(Counted, "a", 12000, 2));
  EXPECT_EQ(pace.Block, 1024u);
  EXPECT_EQ(pace.Range, 11u);
  EXPECT_TRUE(PaceBlock(&pace, 1024));
  PacePieceStarts(&pace);
  EXPECT_TRUE(PaceBlock(&pace, 1030));
  EXPECT_TRUE(PaceBlock(&pace, 1030));
  EXPECT_EQ(pace.Position, 3u);
  PaceCutBack(&pace, 1024);
  EXPECT_EQ(pace.Position, 1u);
  EXPECT_FALSE(PaceEnd(&pace, 12000));
  StartPace(&pace, MakeHeader(SizeBounded, "a", 100, 0));
  EXPECT_EQ(pace.Range, 1u);
  EXPECT_EQ(pace.Block, 1024u);

  // 10 MiB: 10,240 KiB, a move every 11 KiB at least.
  StartPace(&pace, MakeHeader(Large, "a", 10u << 20, 2));
  EXPECT_EQ(pace.Block, 65536u);
  EXPECT_EQ(pace.Range, 10240u);
  EXPECT_EQ(pace.Step, 11u);
  EXPECT_FALSE(PaceBlock(&pace, 10 * 1024));
  EXPECT_TRUE(PaceBlock(&pace, 11 * 1024));
  EXPECT_EQ(pace.Position, 11u);
  EXPECT_FALSE(PaceBlock(&pace, 21 * 1024 + 1023));
  EXPECT_TRUE(PaceBlock(&pace, 22 * 1024));
  PacePieceStarts(&pace);
  PaceCutBack(&pace, 5 * 1024);
  EXPECT_EQ(pace.Position, 5u);
  EXPECT_TRUE(PaceEnd(&pace, 10u << 20));
  EXPECT_EQ(pace.Position, 10240u);
  // A small large set moves the bar each KiB; one of 4 TiB in larger units.
  StartPace(&pace, MakeHeader(Large, "a", 500 * 1024, 2));
  EXPECT_EQ(pace.Step, 1u);
  StartPace(&pace, MakeHeader(Large, "a", 4ull << 40, 2));
  EXPECT_EQ(pace.Shift, 12u);
  EXPECT_EQ(pace.Range, 1u << 30);
}

// A piece name that cannot be formed within 259 characters is asked for
// with an empty path, never opened.
TEST(JoinEngine, UnformablePieceNameIsAskedFor) {
  Set s = MakeSet(Counted, false, {10, 10}, -1);
  memset(s.Naming.Folder, 'f', 250);
  s.Naming.Folder[250] = '\0';
  ScriptedWorld w;
  Result r = Join(s, &w, false);
  EXPECT_EQ(r.Outcome, JoinGivenUp);
  EXPECT_EQ(r.Events, "T1 A2:missing");
  EXPECT_EQ(w.AskedPaths[0], "");
}

// The self-joining file's header through the front end's reads: a header
// cut short, or a read that fails inside it, is no header.
TEST(JoinEngine, SelfHeaderCutShortIsCorrupted) {
  Set s = MakeSet(Counted, false, {10}, -1);
  ScriptedWorld w;
  Scripted = &w;
  Bytes self = PieceFile(s, 1, s.Data[0]);
  PayloadHeader h;
  ScriptedFile whole = {"self", &self, 0};
  EXPECT_EQ(ReadJoinHeader(&whole, &h), HeaderOk);
  Bytes cut(self.begin(), self.begin() + HeaderLength(s.Header) - 1);
  ScriptedFile shortFile = {"cut", &cut, 0};
  EXPECT_EQ(ReadJoinHeader(&shortFile, &h), HeaderCutShort);
  w.FailingReads.insert("failing");
  w.HeaderBytes = 4;
  ScriptedFile failing = {"failing", &self, 0};
  EXPECT_EQ(ReadJoinHeader(&failing, &h), HeaderCutShort);
  Scripted = NULL;
}

}  // namespace
