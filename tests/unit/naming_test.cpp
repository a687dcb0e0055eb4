#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>

#include "naming.h"

namespace {

typedef std::map<std::string, std::string> Names;

bool TableDisplayName(void *context, const char *path, char *out) {
  const Names *names = (const Names *)context;
  Names::const_iterator it = names->find(path);
  if (it == names->end()) return false;
  strcpy(out, it->second.c_str());
  return true;
}

std::string Folder(const char *self, const Names &names) {
  PieceNaming n;
  memset(&n, 0x55, sizeof n);
  BuildPiecesFolder(self, TableDisplayName, (void *)&names, &n);
  return n.Folder;
}

TEST(PieceNaming, BuildsTheFolderInLongForm) {
  Names names = {{"C:\\MYDOCU~1", "My Documents"},
                 {"C:\\MYDOCU~1\\QUARTE~1", "Quarterly"},
                 {"\\\\SERVER\\PUBLIC\\OLDARC~1", "Old Archive"},
                 {"\\\\SERVER\\PUBLIC", "must not be asked"},
                 {"\\\\SERVER", "must not be asked"},
                 {"C:", "must not be asked"}};
  struct Case {
    const char *Self;
    const char *Folder;
  } cases[] = {
      {"C:\\MYDOCU~1\\QUARTE~1\\REPORT~1.EXE", "C:\\My Documents\\Quarterly"},
      {"A:\\REPORT~1.EXE", "A:"},
      {"\\\\SERVER\\PUBLIC\\OLDARC~1\\REPORT~1.EXE", "\\\\SERVER\\PUBLIC\\Old Archive"},
      {"\\\\SERVER\\PUBLIC\\REPORT~1.EXE", "\\\\SERVER\\PUBLIC"},
      {"C:\\MYDOCU~1\\NOSUCH~1\\x.exe", "C:\\My Documents\\NOSUCH~1"},  // no display name: kept
      {"C:\\Long Name\\x.exe", "C:\\Long Name"},
      {"x.exe", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Folder(c.Self, names), c.Folder) << c.Self;
}

TEST(PieceNaming, FolderTooLongInLongFormKeepsTheWrittenPath) {
  Names names = {{"C:\\A", std::string(200, 'a')}, {"C:\\A\\B", std::string(200, 'b')}};
  EXPECT_EQ(Folder("C:\\A\\B\\x.exe", names), "C:\\A\\B");
}

TEST(PieceNaming, DetectsTheScheme) {
  struct Case {
    const char *Display;
    bool Short;
    const char *Base;
  } cases[] = {
      {"report.doc.1.exe", false, "hdr"},
      {"notes..exe", false, "hdr"},
      {"data.17.exe", false, "hdr"},
      {"REPORT~1.EXE", true, "REPORT"},
      {"MY~FILE~1.EXE", true, "MY~FILE"},
      {"REPORT~1.E~X", true, "REPORT~1.E"},
      {"REPORT~1", true, "REPORT"},          // extension hidden by the shell
      {"report", true, "report"},            // neither '.' nor '~'
      {"123.exe", true, "123.exe"},          // digits up to the start
      {".exe", true, ".exe"},
      {"\xB9.1.exe", false, "hdr"},          // high bytes are no digits, but '.' decides
      {"a\xB9" "1.exe", true, "a\xB9" "1.exe"},
  };
  for (const Case &c : cases) {
    PieceNaming n;
    memset(&n, 0x55, sizeof n);
    DetectNamingScheme(c.Display, "hdr", &n);
    EXPECT_EQ(n.ShortScheme, c.Short) << c.Display;
    EXPECT_STREQ(n.Base, c.Base) << c.Display;
  }
}

// The name that a browser or Explorer gave the self-joining file, against
// the long-scheme name of the stored name.
TEST(PieceNaming, FindsWhatWasInsertedBeforeTheExtension) {
  struct Case {
    const char *Display;
    const char *Header;
    PieceSearch Search;
    const char *Inserted;
  } cases[] = {
      {"report.doc.1 (1).exe", "report.doc", SearchUndecided, " (1)"},
      {"report.doc.1(2).exe", "report.doc", SearchUndecided, "(2)"},
      {"report.doc.1 - Copy.exe", "report.doc", SearchUndecided, " - Copy"},
      {"report.doc.1 (1).EXE", "report.doc", SearchUndecided, " (1)"},
      {"report.doc.1.1.exe", "report.doc", SearchUndecided, ".1"},   // its own scheme is long: it decides first
      {"report.doc.1.exe", "report.doc", SearchOwnScheme, ""},         // nothing inserted
      {"report.doc.2 (1).exe", "report.doc", SearchOwnScheme, ""},     // not piece 1's name
      {"Report.doc.1 (1).exe", "report.doc", SearchOwnScheme, ""},     // the stored name as it stands
      {"report.doc.1 (1).exe.txt", "report.doc", SearchOwnScheme, ""},
      {"report.doc.1 (1)", "report.doc", SearchOwnScheme, ""},
      {"REPORT~1 (1).EXE", "report.doc", SearchOwnScheme, ""},
      {"x.1 (1).exe", "", SearchOwnScheme, ""},
      {".1 (1).exe", "", SearchUndecided, " (1)"},
      {"report.doc.12 (1).exe", "report.doc", SearchOwnScheme, ""},  // piece 12's number, not piece 1's
  };
  for (const Case &c : cases) {
    PieceNaming n;
    memset(&n, 0x55, sizeof n);
    DetectNamingScheme(c.Display, c.Header, &n);
    EXPECT_EQ(n.Search, c.Search) << c.Display;
    EXPECT_STREQ(n.Inserted, c.Inserted) << c.Display;
  }
  // A later piece's name, as the tool is given it.
  char inserted[PathCapacity] = "kept";
  EXPECT_FALSE(FindInsertion("doc.bin.3.vrk", "doc.bin", 3, ".vrk", inserted));
  EXPECT_FALSE(FindInsertion("doc.bin.13 (1).vrk", "doc.bin", 3, ".vrk", inserted));
  EXPECT_FALSE(FindInsertion("doc.bin.3 (1).exe", "doc.bin", 3, ".vrk", inserted));
  EXPECT_STREQ(inserted, "kept");
  EXPECT_TRUE(FindInsertion("doc.bin.13 (1).VRK", "doc.bin", 13, ".vrk", inserted));
  EXPECT_STREQ(inserted, " (1)");
  // The scheme itself is still read from the name.
  PieceNaming n;
  DetectNamingScheme("report.doc.1 (1).exe", "report.doc", &n);
  EXPECT_TRUE(n.ShortScheme);
  EXPECT_STREQ(n.Base, "report.doc.1 (1).exe");
  EXPECT_EQ(PieceNameCount(n), 1);
  char path[PathCapacity];
  strcpy(n.Folder, "C:\\Downloads");
  ASSERT_TRUE(FormatPiecePath(n, 2, path));
  EXPECT_STREQ(path, "C:\\Downloads\\report.doc.1 (1).exe~2.vrk");
  SettleRenamedSearch(&n, "report.doc");
  EXPECT_EQ(PieceNameCount(n), 2);
  ASSERT_TRUE(FormatPiecePath(n, 2, path));
  EXPECT_STREQ(path, "C:\\Downloads\\report.doc.2 (1).vrk");
  ASSERT_TRUE(FormatPiecePath(n, 12, path, 1));
  EXPECT_STREQ(path, "C:\\Downloads\\report.doc.12.vrk");
  // Too long with the insertion, formed without it.
  PieceNaming longer;
  std::string name(240, 'n');
  DetectNamingScheme((name + ".1 - Copy (2).exe").c_str(), name.c_str(), &longer);
  SettleRenamedSearch(&longer, name.c_str());
  strcpy(longer.Folder, "C:");
  EXPECT_FALSE(FormatPiecePath(longer, 2, path, 0));
  EXPECT_STREQ(path, "");
  EXPECT_TRUE(FormatPiecePath(longer, 2, path, 1));
}

PieceNaming Naming(const char *folder, bool shortScheme, const char *base) {
  PieceNaming n;
  memset(&n, 0, sizeof n);
  strcpy(n.Folder, folder);
  n.ShortScheme = shortScheme;
  strcpy(n.Base, base);
  return n;
}

TEST(PieceNaming, FormsPiecePaths) {
  struct Case {
    PieceNaming Naming;
    uint32_t N;
    const char *Path;
  } cases[] = {
      {Naming("C:\\My Documents\\Quarterly", false, "report.doc"), 2, "C:\\My Documents\\Quarterly\\report.doc.2.vrk"},
      {Naming("C:\\My Documents\\Quarterly", false, "report.doc"), 12, "C:\\My Documents\\Quarterly\\report.doc.12.vrk"},
      {Naming("A:", false, "r"), 100, "A:\\r.100.vrk"},
      {Naming("A:", true, "REPORT"), 2, "A:\\REPORT~2.vrk"},
      {Naming("A:", true, "REPORT"), 9, "A:\\REPORT~9.vrk"},
      {Naming("A:", true, "REPORT"), 10, "A:\\REPOR~10.vrk"},
      {Naming("A:", true, "REPORT"), 99, "A:\\REPOR~99.vrk"},
      {Naming("A:", true, "REPORT"), 100, "A:\\REPO~100.vrk"},
      {Naming("A:", true, "REPORT"), 255, "A:\\REPO~255.vrk"},
      {Naming("A:", true, "AB"), 100, "A:\\AB~100.vrk"},
      // Past 255 (the large kind): still 8.3 up to 7 digits, the base giving way.
      {Naming("A:", true, "REPORT"), 256, "A:\\REPO~256.vrk"},
      {Naming("A:", true, "REPORT"), 1000, "A:\\REP~1000.vrk"},
      {Naming("A:", true, "REPORT"), 9999, "A:\\REP~9999.vrk"},
      {Naming("A:", true, "REPORT"), 10000, "A:\\RE~10000.vrk"},
      {Naming("A:", true, "REPORT"), 1234567, "A:\\~1234567.vrk"},
      {Naming("A:", false, "r"), 70000, "A:\\r.70000.vrk"},
      {Naming("A:", true, "MY~FILE"), 3, "A:\\MY~FILE~3.vrk"},
      {Naming("A:", true, ""), 4, "A:\\~4.vrk"},
      {Naming("", true, "X"), 2, "X~2.vrk"},
      {Naming("x", true, "LONGBASE"), 4000000000u, "x\\~4000000000.vrk"},
  };
  for (const Case &c : cases) {
    char path[PathCapacity];
    EXPECT_TRUE(FormatPiecePath(c.Naming, c.N, path));
    EXPECT_STREQ(path, c.Path);
  }
}

TEST(PieceNaming, PathOverLimitIsNotFormable) {
  // 259 characters fit; one more does not.
  PieceNaming n = Naming("", false, "a");
  char path[PathCapacity];
  for (int length = 250; length <= 262; length++) {
    // path = folder + "\\a.2.vrk" (8 chars)
    std::string f(length - 8, 'f');
    if (f.size() >= (size_t)PathCapacity) break;
    strcpy(n.Folder, f.c_str());
    memset(path, 0x55, sizeof path);
    bool ok = FormatPiecePath(n, 2, path);
    EXPECT_EQ(ok, length <= 259) << length;
    EXPECT_EQ(strlen(path), ok ? (size_t)length : 0u) << length;
  }
  PieceNaming big = Naming("C:", false, std::string(255, 'b').c_str());
  EXPECT_FALSE(FormatPiecePath(big, 2, path));
  EXPECT_STREQ(path, "");
  char name[PathCapacity];
  EXPECT_TRUE(FormatPieceFileName(Naming("", false, std::string(252, 'b').c_str()), 22, name));  // 259
  EXPECT_FALSE(FormatPieceFileName(Naming("", false, std::string(253, 'b').c_str()), 22, name));
}

TEST(PieceNaming, PieceFileName) {
  EXPECT_STREQ(PieceFileName("C:\\My Documents\\report.doc.2.vrk"), "report.doc.2.vrk");
  EXPECT_STREQ(PieceFileName("report~2.vrk"), "report~2.vrk");
  EXPECT_STREQ(PieceFileName("\\x"), "x");
  EXPECT_STREQ(PieceFileName("C:\\"), "");
}

}  // namespace
