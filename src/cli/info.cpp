// `mendrel info`: what a set holds, and which of its pieces are there.
#include <stdio.h>

#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "first_piece.h"
#include "options.h"

namespace {

const char *StatusText(const PieceState &piece) {
  switch (piece.State) {
    case PieceState::Accepted: return "present, header accepted";
    case PieceState::Missing: return "missing";
    case PieceState::Unreadable: return "cannot be read";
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
  uint32_t pieceNumber = 1;
  if (!OpenSetFrom(path, &self, &pieceNumber, &pieceHeader)) return ExitTrouble;
  SetScan scan;
  ScanSet(self, false, &scan);
  const PayloadHeader &h = self.Header;

  if (pieceNumber != 1) printf("%s: piece %u of this set\n", path.c_str(), (unsigned)pieceNumber);
  printf("Self-joining file: %s (payload at byte %u)\n", self.Path.c_str(), (unsigned)self.PayloadOffset);
  printf("Kind:              %s\n", KindName(h.Kind));
  std::string name;
  if (DecodeName(h.Name, NameCodePage, &name)) printf("Name:              %s\n", name.c_str());
  else printf("Name:              %s (does not read in this code page)\n", ShownName(h.Name, NameCodePage).c_str());
  printf("Code page:         %u (of the name; --codepage to read another)\n", NameCodePage);
  printf("Total size:        %llu bytes\n", (unsigned long long)h.TotalSize);
  if (h.Kind != SizeBounded) {
    printf("Pieces:            %u\n", (unsigned)h.PieceCount);
  } else {
    printf("Pieces:            not recorded (taken until the total size is reached)\n");
  }
  std::string base = scan.NamesInCodePage ? ShownName(scan.Naming.Base, NameCodePage) : scan.Naming.Base;
  if (scan.Naming.Search == SearchRenamed) {
    std::string inserted = scan.NamesInCodePage ? ShownName(scan.Naming.Inserted, NameCodePage) : scan.Naming.Inserted;
    printf("Naming:            long, renamed (%s.<n>%s.vrk, else %s.<n>.vrk)\n", base.c_str(),
           inserted.c_str(), base.c_str());
  } else if (scan.Naming.ShortScheme) {
    printf("Naming:            short (%s~<n>.vrk, the base cut from piece 10 on to keep 8.3 names)\n", base.c_str());
  } else {
    printf("Naming:            long (%s.<n>.vrk)\n", base.c_str());
  }
  if (!self.HasSums) printf("Checksums:         none\n");
  else if (SumsCoverEachPiece(self.Sums))
    printf("Checksums:         each piece's (%s)\n", CountOf(self.Sums.PieceCount, "piece", "pieces").c_str());
  else printf("Checksums:         the whole file's only (%s)\n", CountOf(self.Sums.PieceCount, "piece", "pieces").c_str());
  bool hasDigest = self.HasSums && HasFileDigest(self.Sums);
  if (hasDigest) printf("SHA-256:           %s\n", HexText(self.Sums.FileDigest, PieceSumsDigestSize).c_str());
  // Where the signature lies, not whether its certificate is to be trusted.
  if (IsSigned(self.Table))
    printf("Signed:            yes (certificate table of %u bytes at byte %u; piece 1's data ends at byte %llu; "
           "the certificate is not checked here)\n",
           (unsigned)self.Table.Size, (unsigned)self.Table.Offset,
           (unsigned long long)((uint64_t)self.PayloadOffset + HeaderLength(h) + self.FirstDataLength));
  else printf("Signed:            no\n");
  Sha256Digest digest;
  if (hasDigest && !digest.Valid()) {
    Error("cannot compute the SHA-256 (the system's library refused)");
    return ExitTrouble;
  }
  // Each present piece is read whole for its sum (the whole file's needs
  // every piece), before the table: a piece cut short is told from a
  // damaged one by the others' sums.
  std::vector<int> sound(scan.Pieces.size(), -1);  // 1 its sum matches, 0 not, -1 unknown
  std::vector<std::string> unreadable(scan.Pieces.size());
  uint32_t fileSum = 0;
  bool fileSumKnown = self.HasSums && scan.Complete;
  for (size_t i = 0; self.HasSums && i < scan.Pieces.size(); i++) {
    const PieceState &piece = scan.Pieces[i];
    uint32_t sum = 0;
    if (piece.State != PieceState::Accepted) {
      fileSumKnown = false;
    } else if (!PieceDataSum(self, piece, &sum, fileSumKnown ? &fileSum : NULL,
                             fileSumKnown && hasDigest ? &digest : NULL, &unreadable[i])) {
      fileSumKnown = false;
    } else if (SumsCoverEachPiece(self.Sums) && HasPieceSum(self.Sums, piece.Number)) {
      sound[i] = PieceSumDamaged(self.Sums, piece.Number, sum) ? 0 : 1;
    }
  }
  uint64_t expected = 0;
  int cut = CutShortPiece(self, scan, sound, &expected);
  std::vector<std::string> damaged;
  bool trouble = scan.Unreadable;
  // The numbers in one column: three digits, more for a set past 999 pieces.
  int width = 3;
  for (uint32_t n = scan.Pieces.empty() ? 0 : scan.Pieces.back().Number; n >= 1000; n /= 10) ++width;
  for (size_t i = 0; i < scan.Pieces.size(); i++) {
    const PieceState &piece = scan.Pieces[i];
    printf("  piece %*u  %-26s", width, (unsigned)piece.Number, StatusText(piece));
    if (piece.State == PieceState::Accepted) printf("  %12llu bytes", (unsigned long long)piece.DataSize);
    else printf("  %18s", "");
    if (self.HasSums) {
      const char *verdict = "";
      std::string what = Format("piece %u (%s): ", (unsigned)piece.Number, piece.Path.c_str());
      bool accepted = piece.State == PieceState::Accepted;
      if (accepted && !unreadable[i].empty()) {
        verdict = "unreadable";
        damaged.push_back(what + unreadable[i]);
        // A failed read is trouble; a file that shrank as it was read is not.
        trouble = trouble || unreadable[i].compare(0, 15, "cannot be read:") == 0;
      } else if (accepted && (int)i == cut) {
        verdict = "cut short";
        damaged.push_back(what + CutShortText(piece, expected));
      } else if (accepted && sound[i] == 0) {
        verdict = "damaged";
        damaged.push_back(what + "does not match its checksum: " + AnotherSet);
      } else if (accepted && SumsCoverEachPiece(self.Sums)) {
        verdict = sound[i] == 1 ? "checksum ok" : "no sum";
      }
      printf("  %-11s", verdict);
    }
    printf("  %s\n", piece.Path.c_str());
  }
  if (self.HasSums && scan.Complete && damaged.empty()) {
    // Every piece was read for its sum here, so the whole file's is known.
    bool wholeOk = FileSumMatches(self.Sums, (uint32_t)scan.Pieces.size(), fileSum);
    // Every CRC-32 can hold while a piece was made to keep it: the SHA-256 tells.
    bool digestOk = true;
    if (wholeOk && hasDigest) {
      uint8_t computed[DigestSize];
      digest.Finish(computed);
      digestOk = FileDigestMatches(self.Sums, computed);
    }
    printf("Whole file:        %s\n", !wholeOk ? "damaged" : !digestOk ? "damaged (its SHA-256 does not match)"
                                       : hasDigest ? "checksum ok, SHA-256 ok" : "checksum ok");
    if (!wholeOk) damaged.push_back(std::string("the rebuilt file would not match its checksum: a piece is ") + AnotherSet);
    else if (!digestOk)
      damaged.push_back("the rebuilt file would not match its SHA-256: a piece was changed though its CRC-32 "
                        "holds; fetch the set again");
  }
  if (scan.Complete && damaged.empty()) {
    printf("Complete:          yes\n");
    return ExitOk;
  }
  printf("Complete:          no%s\n", damaged.empty() ? "" : cut >= 0 && damaged.size() == 1 ? " (cut short)" : " (damaged)");
  for (const std::string &problem : scan.Problems) Error("%s", problem.c_str());
  for (const std::string &problem : damaged) Error("%s", problem.c_str());
  // A piece that cannot be read is trouble, as the set file itself would be.
  return trouble ? ExitTrouble : ExitFailure;
}
