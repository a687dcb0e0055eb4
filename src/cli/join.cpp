// `mendrel info` and `mendrel join`.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "fileio.h"
#include "options.h"

namespace {

// Resolves PATH (the self-joining file or one of its pieces) to the set's
// self-joining file. *pieceNumber is 1 for the self file.
bool OpenSetFrom(const std::string &path, SelfFile *self, int *pieceNumber, PayloadHeader *pieceHeader) {
  std::string why;
  *pieceNumber = 1;
  SelfLoad load = LoadSelfFile(path, self, &why);
  if (load == SelfLoaded) return true;
  if (load == SelfBroken) {
    Error("%s: %s", path.c_str(), why.c_str());
    return false;
  }
  uint8_t number = 0;
  if (!LoadPieceFile(path, pieceHeader, &number, &why)) {
    Error("%s: %s", path.c_str(), why.c_str());
    return false;
  }
  *pieceNumber = number;
  if (!FindSelfForPiece(path, *pieceHeader, self)) {
    Error("%s: piece %u of \"%s\", but no self-joining file of the same set lies beside it", path.c_str(),
          (unsigned)number, pieceHeader->Name);
    return false;
  }
  return true;
}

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
  Options options(argc, argv, "info PATH");
  std::string path;
  while (options.Next()) {
    if (options.Positional()) {
      if (!path.empty()) return options.Usage("info takes one PATH");
      path = options.Value();
    } else {
      return options.UnknownOption();
    }
  }
  if (options.Failed()) return ExitUsage;
  if (path.empty()) return options.Usage("info needs a PATH");

  SelfFile self;
  PayloadHeader pieceHeader;
  int pieceNumber = 1;
  if (!OpenSetFrom(path, &self, &pieceNumber, &pieceHeader)) return ExitFailure;
  SetScan scan;
  ScanSet(self, false, &scan);
  const PayloadHeader &h = self.Header;

  if (pieceNumber != 1) printf("%s: piece %d of this set\n", path.c_str(), pieceNumber);
  printf("Self-joining file: %s (payload at byte %u)\n", self.Path.c_str(), (unsigned)self.PayloadOffset);
  printf("Kind:              %s\n", KindName(h.Kind));
  printf("Name:              %s\n", h.Name);
  printf("Total size:        %u bytes\n", (unsigned)h.TotalSize);
  if (h.Kind == Counted) {
    printf("Pieces:            %u\n", (unsigned)h.PieceCount);
  } else {
    printf("Pieces:            not recorded (taken until the total size is reached)\n");
  }
  if (scan.Naming.ShortScheme) {
    printf("Naming:            short (%s~<n>.vrk, the base cut from piece 10 on to keep 8.3 names)\n",
           scan.Naming.Base);
  } else {
    printf("Naming:            long (%s.<n>.vrk)\n", scan.Naming.Base);
  }
  for (const PieceState &piece : scan.Pieces) {
    printf("  piece %3u  %-26s", (unsigned)piece.Number, StatusText(piece));
    if (piece.State == PieceState::Accepted) printf("  %12llu bytes", (unsigned long long)piece.DataSize);
    else printf("  %18s", "");
    printf("  %s\n", piece.Path.c_str());
  }
  if (scan.Complete) {
    printf("Complete:          yes\n");
    return ExitOk;
  }
  printf("Complete:          no\n");
  for (const std::string &problem : scan.Problems) Error("%s", problem.c_str());
  return ExitFailure;
}

int RunJoin(int argc, char **argv) {
  Options options(argc, argv, "join PATH [-o DIR|FILE] [--force] [--quiet]");
  std::string path, output;
  bool force = false, quiet = false;
  while (options.Next()) {
    if (options.Positional()) {
      if (!path.empty()) return options.Usage("join takes one PATH");
      path = options.Value();
    } else if (options.Is("-o", "--output")) {
      if (!options.TakeValue(&output)) return ExitUsage;
    } else if (options.Is("-f", "--force")) {
      force = true;
    } else if (options.Is("-q", "--quiet")) {
      quiet = true;
    } else {
      return options.UnknownOption();
    }
  }
  if (options.Failed()) return ExitUsage;
  if (path.empty()) return options.Usage("join needs a PATH");

  SelfFile self;
  PayloadHeader pieceHeader;
  int pieceNumber = 1;
  if (!OpenSetFrom(path, &self, &pieceNumber, &pieceHeader)) return ExitFailure;

  // The rebuilt file: under the stored name in -o's folder (or the current
  // one), or at -o itself when it names no folder.
  std::string target;
  if (!output.empty() && KindOfPath(output) != PathFolder) {
    target = output;
  } else {
    if (self.Header.Name[0] == '\0') {
      Error("%s: the header stores no file name; give the output file with -o FILE", self.Path.c_str());
      return ExitFailure;
    }
    target = JoinPath(output, self.Header.Name);
  }

  SetScan scan;
  ScanSet(self, true, &scan);
  if (!scan.Complete) {
    Error("%s: cannot join \"%s\":", self.Path.c_str(), self.Header.Name);
    for (const std::string &problem : scan.Problems) fprintf(stderr, "  %s\n", problem.c_str());
    CloseSet(&scan);
    return ExitFailure;
  }

  PathKind existing = KindOfPath(target);
  if (existing == PathFolder || existing == PathOther) {
    Error("%s: exists and is not a regular file", target.c_str());
    CloseSet(&scan);
    return ExitFailure;
  }
  if (existing == PathFile) {
    if (!force) {
      Error("%s: already exists (use --force to replace it)", target.c_str());
      CloseSet(&scan);
      return ExitFailure;
    }
    for (const PieceState &piece : scan.Pieces) {
      if (SameFile(target, piece.Path)) {
        Error("%s: is piece %u of the set itself; it is never replaced", target.c_str(), (unsigned)piece.Number);
        CloseSet(&scan);
        return ExitFailure;
      }
    }
  }

  // Written under a temporary name beside the target and renamed only when
  // complete, so that no partial or wrong file is ever left behind.
  std::string temporary;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; attempt++) {
    temporary = JoinPath(DirName(target), Format(".mendrel-%d-%d.tmp", ProcessId(), attempt));
    out = CreateNew(temporary, 0666);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    Error("%s: cannot create a file in this folder: %s", FolderOrCurrent(DirName(target)).c_str(), LastErrorText().c_str());
    CloseSet(&scan);
    return ExitFailure;
  }

  Progress progress;
  ProgressStart(&progress, "joining", self.Header.TotalSize, !quiet);
  bool ok = true;
  uint64_t written = 0;
  for (PieceState &piece : scan.Pieces) {
    CopyResult result = CopyBytes(piece.Fd, out, piece.DataSize, &progress);
    if (result != CopyOk) {
      ProgressEnd(&progress);
      if (result == CopyWriteError) Error("%s: cannot write: %s", target.c_str(), LastErrorText().c_str());
      else if (result == CopyReadError) Error("%s: cannot read: %s", piece.Path.c_str(), LastErrorText().c_str());
      else if (result == CopyShortSource) Error("%s: the file shrank while it was read", piece.Path.c_str());
      else Error("interrupted");
      ok = false;
      break;
    }
    written += piece.DataSize;
  }
  ProgressEnd(&progress);
  CloseSet(&scan);
  if (ok && written != self.Header.TotalSize) {
    Error("%s: %llu bytes joined, but the header records %u", target.c_str(), (unsigned long long)written,
          (unsigned)self.Header.TotalSize);
    ok = false;
  }
  if (!CloseChecked(out) && ok) {
    Error("%s: cannot write: %s", target.c_str(), LastErrorText().c_str());
    ok = false;
  }
  if (ok && !RenameFile(temporary, target, force)) {
    if (errno == EEXIST) Error("%s: already exists (use --force to replace it)", target.c_str());
    else Error("%s: cannot create: %s", target.c_str(), LastErrorText().c_str());
    ok = false;
  }
  if (!ok) {
    RemoveFile(temporary);
    return ExitFailure;
  }
  return ExitOk;
}
