#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "ansi_text.h"
#include "naming.h"
#include "payload.h"

namespace {

// Lead bytes of code page 932 (Shift JIS).
bool Cp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Katakana "so" in code page 932: its trail byte is a backslash.
const char So[] = "\x83\x5C";

struct Cp932 {
  Cp932() { SetLeadByteTest(Cp932Lead); }
  ~Cp932() { SetLeadByteTest(NULL); }
};

TEST(WindowsFileName, RefusesWhatWindowsCannotCreateAsThatFile) {
  struct Case {
    const char *Name;
    bool Device, RefusedCharacter, FileName;
  } cases[] = {
      {"report.doc", false, false, true},
      {"R\xE9union \xE9t\xE9.doc", false, false, true},
      {"nul", true, false, false},
      {"NUL.txt", true, false, false},
      {"con.tar.gz", true, false, false},
      {"aux  .doc", true, false, false},
      {"Com1.doc", true, false, false},
      {"LPT9", true, false, false},
      {"conin$", true, false, false},
      {"CONOUT$.log", true, false, false},
      {"COM0", false, false, true},
      {"COM10", false, false, true},
      {"console", false, false, true},
      {"nul_report", false, false, true},
      {"a<b>.txt", false, true, false},
      {"what?", false, true, false},
      {"pipe|name", false, true, false},
      {"say \"hi\"", false, true, false},
      {"star*", false, true, false},
      {"tab\there", false, true, false},
      {"C:x", false, true, false},
      {"notes.", false, false, false},
      {"notes ", false, false, false},
      {"", false, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsWindowsDeviceName(c.Name), c.Device) << c.Name;
    EXPECT_EQ(HasCharacterWindowsRefuses(c.Name), c.RefusedCharacter) << c.Name;
    EXPECT_EQ(IsWindowsFileName(c.Name), c.FileName) << c.Name;
  }
}

TEST(AnsiText, StepsOverTrailBytesOnlyWithALeadByteTest) {
  std::string name = std::string(So) + ".txt";
  EXPECT_FALSE(IsPlainFileName(name.c_str()));  // read as single bytes, 0x5C is a backslash
  EXPECT_STREQ(PieceFileName(("C:\\out\\" + name).c_str()), ".txt");
  Cp932 cp932;
  EXPECT_TRUE(IsPlainFileName(name.c_str()));
  EXPECT_TRUE(IsWindowsFileName(name.c_str()));
  EXPECT_FALSE(IsPlainFileName((name + "\\x").c_str()));  // a real backslash still counts
  EXPECT_STREQ(PieceFileName(("C:\\out\\" + name).c_str()), name.c_str());
  EXPECT_FALSE(EndsWithAnsiChar(("C:\\" + std::string(So)).c_str(), '\\'));
  EXPECT_TRUE(EndsWithAnsiChar(("C:\\" + std::string(So) + "\\").c_str(), '\\'));
  // A lead byte cut off by the end of the text counts as one byte.
  EXPECT_EQ(NextAnsiChar("\x83") - "\x83", 0 + 1);
}

TEST(AnsiText, PiecesFolderAndSchemeInCodePage932) {
  Cp932 cp932;
  std::string folder = std::string("C:\\") + So;
  std::string self = folder + "\\" + So + ".txt.1.exe";
  PieceNaming naming;
  BuildPiecesFolder(self.c_str(), NULL, NULL, &naming);
  EXPECT_EQ(std::string(naming.Folder), folder);
  DetectNamingScheme(PieceFileName(self.c_str()), (std::string(So) + ".txt").c_str(), &naming);
  EXPECT_FALSE(naming.ShortScheme);
  char path[PathCapacity];
  ASSERT_TRUE(FormatPiecePath(naming, 2, path));
  EXPECT_EQ(std::string(path), folder + "\\" + So + ".txt.2.vrk");

  // Short scheme: a trail byte '~' (0x7E) is no separator of the base.
  std::string base = "\x83\x7E";  // katakana "mi"
  DetectNamingScheme((base + "~1.EXE").c_str(), "x", &naming);
  EXPECT_TRUE(naming.ShortScheme);
  EXPECT_EQ(std::string(naming.Base), base);
}

}  // namespace
