// `mendrel info`: what a set holds, and which of its pieces are there.
#include <stdio.h>

#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "options.h"

namespace {

const char *StatusText(const PieceState &piece) {
  switch (piece.State) {
    case PieceState::Accepted: return "present, header accepted";
    case PieceState::Missing: return "missing";
    case PieceState::Rejected: return "present, header rejected";
    default: return "name not formable";
  }
}

}  // namespace

int RunInfo(int argc, char **argv) {
  Options options(argc, argv, "info");
  std::string path, codePageText;
  while (options.Next()) {
    if (options.Positional()) {
      if (!path.empty()) return options.Usage("info takes one PATH");
      path = options.Value();
    } else if (options.Is(NULL, "--codepage")) {
      if (!options.TakeValue(&codePageText)) return ExitUsage;
    } else {
      return options.UnknownOption();
    }
  }
  if (options.Failed()) return ExitUsage;
  if (path.empty()) return options.Usage("info needs a PATH");
  std::string why;
  if (!codePageText.empty() && !SelectCodePage(codePageText, &why)) return options.Usage(why.c_str());

  SelfFile self;
  PayloadHeader pieceHeader;
  int pieceNumber = 1;
  if (!OpenSetFrom(path, &self, &pieceNumber, &pieceHeader)) return ExitTrouble;
  SetScan scan;
  ScanSet(self, false, &scan);
  const PayloadHeader &h = self.Header;

  if (pieceNumber != 1) printf("%s: piece %d of this set\n", path.c_str(), pieceNumber);
  printf("Self-joining file: %s (payload at byte %u)\n", self.Path.c_str(), (unsigned)self.PayloadOffset);
  printf("Kind:              %s\n", KindName(h.Kind));
  std::string name;
  if (DecodeName(h.Name, NameCodePage, &name)) printf("Name:              %s\n", name.c_str());
  else printf("Name:              %s (does not read in this code page)\n", ShownName(h.Name, NameCodePage).c_str());
  printf("Code page:         %u (of the name; --codepage to read another)\n", NameCodePage);
  printf("Total size:        %u bytes\n", (unsigned)h.TotalSize);
  if (h.Kind == Counted) {
    printf("Pieces:            %u\n", (unsigned)h.PieceCount);
  } else {
    printf("Pieces:            not recorded (taken until the total size is reached)\n");
  }
  std::string base = scan.NamesInCodePage ? ShownName(scan.Naming.Base, NameCodePage) : scan.Naming.Base;
  if (scan.Naming.ShortScheme) {
    printf("Naming:            short (%s~<n>.vrk, the base cut from piece 10 on to keep 8.3 names)\n", base.c_str());
  } else {
    printf("Naming:            long (%s.<n>.vrk)\n", base.c_str());
  }
  if (!self.HasSums) printf("Checksums:         none\n");
  else if (SumsCoverEachPiece(self.Sums))
    printf("Checksums:         each piece's (%u piece%s)\n", (unsigned)self.Sums.PieceCount,
           self.Sums.PieceCount == 1 ? "" : "s");
  else printf("Checksums:         the whole file's only (%u pieces)\n", (unsigned)self.Sums.PieceCount);
  // Each present piece is read whole for its sum; the whole file's sum needs every piece.
  std::vector<std::string> damaged;
  uint32_t fileSum = 0;
  bool fileSumKnown = self.HasSums && scan.Complete;
  for (const PieceState &piece : scan.Pieces) {
    printf("  piece %3u  %-26s", (unsigned)piece.Number, StatusText(piece));
    if (piece.State == PieceState::Accepted) printf("  %12llu bytes", (unsigned long long)piece.DataSize);
    else printf("  %18s", "");
    if (self.HasSums) {
      const char *verdict = "";
      uint32_t sum = 0;
      std::string why;
      if (piece.State != PieceState::Accepted) {
        fileSumKnown = false;
      } else if (!PieceDataSum(self, piece, &sum, fileSumKnown ? &fileSum : NULL, &why)) {
        verdict = "unreadable";
        damaged.push_back(Format("piece %u (%s): %s", (unsigned)piece.Number, piece.Path.c_str(), why.c_str()));
        fileSumKnown = false;
      } else if (SumsCoverEachPiece(self.Sums)) {
        bool ok = !PieceSumDamaged(self.Sums, piece.Number, sum);
        verdict = !ok ? "damaged" : HasPieceSum(self.Sums, piece.Number) ? "checksum ok" : "no sum";
        if (!ok)
          damaged.push_back(
              Format("piece %u (%s): damaged (its checksum does not match)", (unsigned)piece.Number, piece.Path.c_str()));
      }
      printf("  %-11s", verdict);
    }
    printf("  %s\n", piece.Path.c_str());
  }
  if (self.HasSums && scan.Complete && damaged.empty()) {
    // Every piece was read for its sum here, so the whole file's is known.
    bool wholeOk = FileSumMatches(self.Sums, (uint32_t)scan.Pieces.size(), fileSum);
    printf("Whole file:        %s\n", wholeOk ? "checksum ok" : "damaged");
    if (!wholeOk) damaged.push_back("the rebuilt file would not match its checksum");
  }
  if (scan.Complete && damaged.empty()) {
    printf("Complete:          yes\n");
    return ExitOk;
  }
  printf("Complete:          no%s\n", damaged.empty() ? "" : " (damaged)");
  for (const std::string &problem : scan.Problems) Error("%s", problem.c_str());
  for (const std::string &problem : damaged) Error("%s", problem.c_str());
  return ExitFailure;
}
