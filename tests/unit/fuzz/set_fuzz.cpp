// libFuzzer target: `mendrel info` and `mendrel join` on a whole set made up
// by the fuzzer (the self-joining file and its pieces), read through the
// tool's own code over in-memory files.
//
// Input: one byte of choices, the self-joining file's name up to a newline,
// then its bytes and each later piece's, separated by Separator.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "memory_files.h"

namespace {

const char Separator[] = "\n--piece--\n";
const std::string SetFolder = "d";
const std::string OutFolder = "o";

enum Choice {
  StartFromPiece = 1,   // info/join are given piece 2's path
  UpperCaseNames = 2,   // pieces lie under their names in upper case
  OutputToFolder = 4,   // -o o/ (else -o o/joined)
  TargetExists = 8,     // the target is there already
  Force = 16,           // --force
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<uint8_t> Tail(const std::vector<uint8_t> &file, uint64_t count) {
  Check(count <= file.size());
  return std::vector<uint8_t>(file.end() - (ptrdiff_t)count, file.end());
}

// What the commands resolve PATH to, as they are documented to: the file
// itself when it is a self-joining file, else the one beside the piece.
bool ResolveSelf(const std::string &path, SelfFile *self) {
  std::string why;
  SelfLoad load = LoadSelfFile(path, self, &why);
  if (load != SelfNotStub) return load == SelfLoaded;
  PayloadHeader piece;
  uint32_t number;
  return LoadPieceFile(path, &piece, &number, &why) && FindSelfForPiece(path, piece, self);
}

void CheckSelf(const SelfFile &self) {
  Check(self.Header.Kind == Counted || self.Header.Kind == SizeBounded || self.Header.Kind == Large);
  Check(strlen(self.Header.Name) <= self.Header.NameLength);
  Check(IsPlainFileName(self.Header.Name));
  Check((uint64_t)self.PayloadOffset + HeaderLength(self.Header) <= self.Size);
  Check(memfs::Files.count(self.Path) && memfs::Files[self.Path].size() == self.Size);
}

// The scan's claims against the files themselves.
void CheckScan(const SelfFile &self, const SetScan &scan, bool keptOpen) {
  const PayloadHeader &h = self.Header;
  uint32_t headerLength = HeaderLength(h);
  uint64_t total = 0;
  bool allAccepted = true;
  for (size_t i = 0; i < scan.Pieces.size(); i++) {
    const PieceState &piece = scan.Pieces[i];
    Check(piece.Number == i + 1 + (h.Kind != SizeBounded && h.PieceCount == 0));
    if (piece.State != PieceState::Accepted) {
      allAccepted = false;
      Check(piece.Fd.Get() == -1);
      continue;
    }
    Check(memfs::Files.count(piece.Path) == 1);
    uint64_t size = memfs::Files[piece.Path].size();
    uint64_t start = piece.Number == 1 ? (uint64_t)self.PayloadOffset + headerLength : headerLength;
    Check(start <= size && piece.DataSize == size - start);
    if (keptOpen) Check(memfs::PositionOf(piece.Fd.Get()) == (int64_t)start);
    else Check(piece.Fd.Get() == -1);
    total += piece.DataSize;
  }
  if (!scan.Complete) {
    Check(!scan.Problems.empty());
    return;
  }
  // A set reported complete: every piece accepted, their data adding up.
  Check(scan.Problems.empty() && allAccepted && total == h.TotalSize);
  if (h.Kind != SizeBounded) Check(scan.Pieces.size() == h.PieceCount);
  else Check(!scan.Pieces.empty() && scan.Pieces.size() <= 255);
}

std::string ToUpper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return s;
}

int Run(int (*command)(int, char **), std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(NULL);
  return command((int)args.size(), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The commands' report is not what is checked here.
  if (!freopen("/dev/null", "w", stdout)) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  uint8_t choices = data[0];
  const uint8_t *end = data + size;
  const uint8_t *p = data + 1;
  const uint8_t *newline = (const uint8_t *)memchr(p, '\n', (size_t)(end - p));
  if (!newline) return 0;
  std::string selfName((const char *)p, (size_t)(newline - p));
  for (char &c : selfName)
    if (c == '/' || c == '\0') c = '_';
  if (selfName.empty() || selfName == "." || selfName == ".." || selfName.size() > 200) return 0;
  p = newline + 1;
  std::vector<std::vector<uint8_t>> parts;
  for (;;) {
    const uint8_t *cut = (const uint8_t *)memmem(p, (size_t)(end - p), Separator, sizeof Separator - 1);
    parts.push_back(std::vector<uint8_t>(p, cut ? cut : end));
    if (!cut || parts.size() > 300) break;
    p = cut + sizeof Separator - 1;
  }

  memfs::Reset();
  memfs::Folders.insert(SetFolder);
  memfs::Folders.insert(OutFolder);
  std::string selfPath = JoinPath(SetFolder, selfName);
  memfs::Files[selfPath] = parts[0];

  // Later pieces lie under the names the set's own naming gives them.
  SelfFile named;
  std::string why;
  bool selfLoads = LoadSelfFile(selfPath, &named, &why) == SelfLoaded;
  Check(memfs::OpenCount() == 0);
  if (selfLoads) CheckSelf(named);
  PieceNaming naming;
  memset(&naming, 0, sizeof naming);
  if (selfLoads) DetectNamingScheme(selfName.c_str(), named.Header.Name, &naming);
  std::string firstPiece;
  for (size_t i = 1; i < parts.size(); i++) {
    char name[PathCapacity];
    std::string pieceName;
    if (selfLoads && FormatPieceFileName(naming, (uint32_t)i + 1, name)) pieceName = name;
    else pieceName = "p" + std::to_string(i + 1) + ".vrk";
    if (choices & UpperCaseNames) pieceName = ToUpper(pieceName);
    for (char &c : pieceName)
      if (c == '/') c = '_';
    std::string path = JoinPath(SetFolder, pieceName);
    if (memfs::Files.count(path)) continue;
    memfs::Files[path] = parts[i];
    if (firstPiece.empty()) firstPiece = path;
  }
  std::string start = (choices & StartFromPiece) && !firstPiece.empty() ? firstPiece : selfPath;

  // The stub check `split --stub` runs, on the first file's bytes.
  std::string stubWhy;
  if (CheckStubImage(parts[0], &stubWhy)) {
    Check(LoadSelfFile(selfPath, &named, &why) == SelfBroken);
  }

  // The scans, as info (closed) and join (kept open) make them.
  SelfFile self;
  bool resolved = ResolveSelf(start, &self);
  Check(memfs::OpenCount() == 0);
  SetScan closedScan, openScan;
  if (resolved) {
    CheckSelf(self);
    ScanSet(self, false, &closedScan);
    Check(memfs::OpenCount() == 0);
    CheckScan(self, closedScan, false);
    ScanSet(self, true, &openScan);
    CheckScan(self, openScan, true);
    CloseSet(&openScan);
    Check(memfs::OpenCount() == 0);
    Check(openScan.Complete == closedScan.Complete && openScan.Pieces.size() == closedScan.Pieces.size());
  }

  const std::map<std::string, std::vector<uint8_t>> before = memfs::Files;
  int info = Run(RunInfo, {"info", start});
  // A piece that cannot be read (here a folder under its name) is trouble.
  Check(info == (!resolved || closedScan.Unreadable ? ExitTrouble : closedScan.Complete ? ExitOk : ExitFailure));
  Check(memfs::OpenCount() == 0 && memfs::Files == before);

  // Join: the one file written is the target, and only from a complete set.
  // Into the folder, the stored name is read in the set's code page.
  std::string stored;
  bool decoded = resolved && self.Header.Name[0] != '\0' && DecodeName(self.Header.Name, NameCodePage, &stored);
  std::string target = (choices & OutputToFolder) ? JoinPath(OutFolder, stored) : JoinPath(OutFolder, "joined");
  bool targetNamed = !(choices & OutputToFolder) || decoded;
  if ((choices & TargetExists) && targetNamed) memfs::Files[target] = {'o', 'l', 'd'};
  const std::map<std::string, std::vector<uint8_t>> beforeJoin = memfs::Files;
  std::vector<std::string> args = {"join", start, "-o", (choices & OutputToFolder) ? OutFolder + "/" : target, "-q"};
  if (choices & Force) args.push_back("--force");
  int join = Run(RunJoin, args);
  Check(memfs::OpenCount() == 0);
  bool expectOk = resolved && closedScan.Complete && targetNamed && (!(choices & TargetExists) || (choices & Force));
  Check(join == (expectOk ? ExitOk : !resolved || closedScan.Unreadable ? ExitTrouble : ExitFailure));
  std::map<std::string, std::vector<uint8_t>> after = memfs::Files;
  if (join == ExitOk) {
    Check(after.count(target) == 1);
    std::vector<uint8_t> expected;
    for (const PieceState &piece : closedScan.Pieces) {
      std::vector<uint8_t> part = Tail(beforeJoin.at(piece.Path), piece.DataSize);
      expected.insert(expected.end(), part.begin(), part.end());
    }
    Check(after[target] == expected && expected.size() == self.Header.TotalSize);
    after.erase(target);
    std::map<std::string, std::vector<uint8_t>> others = beforeJoin;
    others.erase(target);
    Check(after == others);
  } else {
    Check(after == beforeJoin);
  }
  return 0;
}
