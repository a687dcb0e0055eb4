// `mendrel join`: rebuilds the file from a set, without Windows.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "options.h"
#include "output.h"

namespace {

// The rebuilt file into standard output, the sums checked as it passes.
// Nothing can be taken back from a pipe: on a failure the reader has had
// the data up to it, and is told so here.
int JoinToStandardOutput(const SelfFile &self, SetScan *scan, bool quiet, bool verify) {
  for (const PieceState &piece : scan->Pieces) {
    if (SameFileAsDescriptor(1, piece.Path)) {
      Error("standard output is piece %u of the set itself (%s); it is never written", (unsigned)piece.Number,
            piece.Path.c_str());
      return ExitFailure;
    }
  }
  SetBinaryMode(1);
  fflush(stdout);
  Progress progress;
  ProgressStart(&progress, "joining", self.Header.TotalSize, !quiet);
  int status = CopySet(self, scan, 1, &progress, "standard output", verify);
  ProgressEnd(&progress);
  CloseSet(scan);
  if (status != ExitOk)
    Error("standard output has received %s of the %llu, which are not the rebuilt file: discard them",
          CountOf(progress.Done, "byte", "bytes").c_str(), (unsigned long long)self.Header.TotalSize);
  return status;
}

}  // namespace

int RunJoin(int argc, char **argv) {
  Options options(argc, argv, "join");
  std::string path, output, codePageText;
  bool force = false, quiet = false, verify = true;
  while (options.Next()) {
    if (options.Positional()) {
      if (!path.empty()) return options.Usage("join takes one PATH");
      path = options.Value();
    } else if (options.Is("-o", "--output")) {
      if (!options.TakeValue(&output)) return ExitUsage;
    } else if (options.Is(NULL, "--codepage")) {
      if (!options.TakeValue(&codePageText)) return ExitUsage;
    } else if (options.Is("-f", "--force")) {
      force = true;
    } else if (options.Is("-q", "--quiet")) {
      quiet = true;
    } else if (options.Is(NULL, "--no-verify")) {
      verify = false;
    } else {
      return options.UnknownOption();
    }
  }
  if (options.Failed()) return ExitUsage;
  if (path.empty()) return options.Usage("join needs a PATH");
  std::string why;
  if (!codePageText.empty() && !SelectCodePage(codePageText, &why)) return options.Usage(why.c_str());
  // -o - streams the file into a pipe (or a file the shell opened), never
  // onto a terminal, where the bytes would only garble the screen.
  bool toStandardOutput = output == "-";
  if (toStandardOutput && IsTerminal(1)) {
    Error("standard output is a terminal: join -o - writes the rebuilt file there only through a pipe or a "
          "redirection (| tar x, > FILE); give -o FILE to write a file");
    return ExitUsage;
  }

  SelfFile self;
  PayloadHeader pieceHeader;
  uint32_t pieceNumber = 1;
  if (!OpenSetFrom(path, &self, &pieceNumber, &pieceHeader)) return ExitTrouble;
  std::string shown = ShownName(self.Header.Name, NameCodePage);

  // The rebuilt file: under the stored name in -o's folder (or the current
  // one), or at -o itself when it names no folder. A trailing separator
  // names a folder, made when missing.
  std::string target, folder;
  bool intoFolder = !toStandardOutput && (output.empty() || IsSeparator(output[output.size() - 1]) ||
                                           KindOfPath(output) == PathFolder);
  if (toStandardOutput) {
    target = "standard output";
  } else if (!intoFolder) {
    target = output;
  } else {
    std::string name;
    if (self.Header.Name[0] == '\0') {
      Error("%s: the header stores no file name; give the output file with -o FILE", self.Path.c_str());
      return ExitFailure;
    }
    if (!DecodeName(self.Header.Name, NameCodePage, &name)) {
      Error("%s: the stored name \"%s\" does not read in code page %u; give the output file with -o FILE, or the "
            "set's code page with --codepage N", self.Path.c_str(), shown.c_str(), NameCodePage);
      return ExitFailure;
    }
    folder = output;
    target = JoinPath(output, name);
  }

  SetScan scan;
  ScanSet(self, true, &scan);
  if (!scan.Complete) {
    Error("%s: cannot join \"%s\":", self.Path.c_str(), shown.c_str());
    for (const std::string &problem : scan.Problems) fprintf(stderr, "  %s\n", problem.c_str());
    std::string cut = scan.Unreadable ? "" : FindCutShort(self, scan);
    if (!cut.empty()) fprintf(stderr, "  %s\n", cut.c_str());
    // A piece that cannot be read is trouble, as the set file itself would be.
    return scan.Unreadable ? ExitTrouble : ExitFailure;
  }
  if (toStandardOutput) return JoinToStandardOutput(self, &scan, quiet, verify);

  if (!CheckTarget(target, force)) return ExitFailure;
  if (KindOfPath(target) == PathFile) {
    for (const PieceState &piece : scan.Pieces) {
      if (SameFile(target, piece.Path)) {
        Error("%s: is piece %u of the set itself; it is never replaced", target.c_str(), (unsigned)piece.Number);
        return ExitFailure;
      }
    }
  }

  std::vector<std::string> madeFolders;
  if (!folder.empty() && !MakeFolders(folder, &madeFolders)) {
    Error("%s: cannot create the folder: %s", folder.c_str(), LastErrorText().c_str());
    for (size_t i = madeFolders.size(); i-- > 0;) RemoveFolder(madeFolders[i]);
    return ExitFailure;
  }
  bool ok = false;
  int status = ExitFailure;
  {
    OutputFile out;
    bool created = out.Create(target, 0666);
    if (created && !Preallocate(out.Fd(), self.Header.TotalSize)) {
      Error("%s: cannot write: %s", target.c_str(), LastErrorText().c_str());
      created = false;
    }
    if (created) {
      Progress progress;
      ProgressStart(&progress, "joining", self.Header.TotalSize, !quiet);
      status = CopySet(self, &scan, out.Fd(), &progress, target, verify);
      ProgressEnd(&progress);
      CloseSet(&scan);
      ok = status == ExitOk && out.Commit(force);
      if (ok) out.Keep();
    }
  }
  if (!ok) {
    for (size_t i = madeFolders.size(); i-- > 0;) RemoveFolder(madeFolders[i]);
    return status == ExitTrouble ? ExitTrouble : ExitFailure;
  }
  return ExitOk;
}
