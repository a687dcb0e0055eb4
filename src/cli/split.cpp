// `mendrel split`: the command-line front end of the split (split_core.h):
// reads the options, says each problem on stderr with the tool's exit
// status, lists the files written and what an earlier set lost.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "options.h"
#include "split_core.h"

namespace {

// Fails with errno as the reason, since RunSplit prints LastErrorText when the stub cannot be
// read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *data) {
  FileDescriptor fd(OpenRead(path));
  uint64_t size = 0;
  if (!fd.Valid() || !FileSize(fd.Get(), &size)) return false;
  // The limit is 67108864 bytes: a file of exactly that size passes, one byte more is refused
  // before any memory is taken for it. No system call has failed here, so errno is set by hand for
  // the caller's message.
  if (size > (64u << 20)) {
    errno = EFBIG;
    return false;
  }
  data->resize((size_t)size);
  // Fewer bytes than the size found above count as a failure. An empty file reads as zero of zero
  // bytes and succeeds, which leaves it to CheckStubImage to judge.
  return ReadUpTo(fd.Get(), data->data(), data->size()) == data->size();
}

// Covers the kinds that CheckStoredName gives for a refused name. SplitNamesTooLong and
// SplitPieceNameUnreadable stay out: they concern the piece names built later, so they are
// reported as ordinary failures even with --name.
bool IsNameProblem(SplitProblemKind kind) {
  return kind == SplitNameNotUtf8 || kind == SplitNameCharacter || kind == SplitNameLong ||
         kind == SplitNameSeparator || kind == SplitNameDevice || kind == SplitNameForbidden ||
         kind == SplitNameEnding;
}

// Says the problem (unless the output file said it already), line by line.
void Say(const SplitProblem &problem) {
  if (problem.Said) return;
  size_t start = 0;
  for (;;) {
    // WriteSplit joins several failed removals with newlines, and each goes out through its own
    // Error call. For "a\nb" the first pass finds end 1 and says "a", the second starts at 2,
    // finds no newline, says "b" and stops.
    size_t end = problem.Text.find('\n', start);
    Error("%s", problem.Text.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Options are checked first, then the stub is loaded, then PlanSplit checks the whole set without
// writing, and only WriteSplit touches the disk. A new check belongs before that last step.
int RunSplit(int argc, char **argv) {
  Options options(argc, argv, "split");
  // An empty string means the option was not given; scheme alone starts with a value, so it passes
  // the check below untouched.
  std::string file, sizeText, piecesText, scheme = "long", kindText, stubPath, folder, codePageText,
      nameGiven;
  bool force = false, quiet = false, verbose = false, hasName = false;
  while (options.Next()) {
    if (options.Positional()) {
      if (!file.empty()) return options.Usage("split takes one FILE");
      file = options.Value();
    } else if (options.Is("-s", "--size")) {
      if (!options.TakeValue(&sizeText)) return ExitUsage;
    } else if (options.Is("-n", "--pieces")) {
      if (!options.TakeValue(&piecesText)) return ExitUsage;
    } else if (options.Is(NULL, "--scheme")) {
      if (!options.TakeValue(&scheme)) return ExitUsage;
    } else if (options.Is(NULL, "--kind")) {
      if (!options.TakeValue(&kindText)) return ExitUsage;
    } else if (options.Is(NULL, "--codepage")) {
      if (!options.TakeValue(&codePageText)) return ExitUsage;
    } else if (options.Is(NULL, "--name")) {
      if (!options.TakeValue(&nameGiven)) return ExitUsage;
      // Kept apart from the text so that an empty --name is refused below instead of falling back
      // to the file's own name.
      hasName = true;
    } else if (options.Is(NULL, "--stub")) {
      if (!options.TakeValue(&stubPath)) return ExitUsage;
    } else if (options.Is("-o", "--output")) {
      if (!options.TakeValue(&folder)) return ExitUsage;
    } else if (options.Is("-f", "--force")) {
      force = true;
    } else if (options.Is("-q", "--quiet")) {
      quiet = true;
    } else if (options.Is("-v", "--verbose")) {
      verbose = true;
    } else {
      return options.UnknownOption();
    }
  }
  if (options.Failed()) return ExitUsage;
  if (file.empty()) return options.Usage("split needs a FILE");
  if (!sizeText.empty() && !piecesText.empty()) return options.Usage("give --size or --pieces, not both");
  if (scheme != "long" && scheme != "short") return options.Usage("--scheme takes long or short");
  if (!kindText.empty() && kindText != "counted" && kindText != "sized" && kindText != "large")
    return options.Usage("--kind takes counted, sized or large");
  if (hasName && nameGiven.empty()) return options.Usage("--name needs a name");
  std::string why;
  // Must come before NameCodePage is copied into the request, from which PlanSplit encodes the
  // stored name.
  if (!codePageText.empty() && !SelectCodePage(codePageText, &why)) return options.Usage(why.c_str());
  SplitRequest request;
  if (piecesText.empty()) {
    if (sizeText.empty()) {
      // The default takes the same path as a typed size. "1.44M" matches a preset first and gives
      // 1457664 bytes, not 1.44 times 1048576.
      sizeText = DefaultSplitSize;
      request.DefaultSize = true;
    }
    if (!ParseSize(sizeText, &request.PieceSize))
      return options.Usage(Format("bad --size \"%s\" (bytes, with a fraction or not, and K, M, G, T for powers of "
                                  "1024 or KB, MB, GB, TB for powers of 1000; presets 1.2M, 1.44M, 2.88M, mail, cd, "
                                  "dvd, fat32)", sizeText.c_str()).c_str());
    request.SizeText = sizeText;
  } else {
    char *end = NULL;
    errno = 0;
    unsigned long long n = strtoull(piecesText.c_str(), &end, 10);
    // strtoull skips leading blanks and accepts a sign, so "-1" would wrap to a huge count; the
    // first character must therefore be a digit. *end catches trailing text such as "12x", and
    // errno, cleared above, catches overflow.
    if (piecesText[0] < '0' || piecesText[0] > '9' || *end || errno || n < 1 || n > MaxSplitPieces())
      return options.Usage(Format("bad --pieces \"%s\" (1 to %llu)", piecesText.c_str(),
                                  (unsigned long long)MaxSplitPieces()).c_str());
    // A nonzero count makes PlanSplit share the bytes out evenly and leave PieceSize unused.
    request.Pieces = n;
  }

  // The stub image: given, or the one built into this tool.
  if (!stubPath.empty()) {
    if (!ReadWholeFile(stubPath, &request.Stub)) {
      Error("%s: cannot read the stub: %s", stubPath.c_str(), LastErrorText().c_str());
      return ExitTrouble;
    }
    if (!CheckStubImage(request.Stub, &why)) {
      Error("%s: not a usable stub: %s", stubPath.c_str(), why.c_str());
      return ExitTrouble;
    }
  } else {
    uint32_t size = 0;
    const uint8_t *embedded = EmbeddedStub(&size);
    if (!embedded) {
      Error("this mendrel was built without a default stub; give one with --stub PATH");
      return ExitTrouble;
    }
    request.Stub.assign(embedded, embedded + size);
  }

  request.File = file;
  request.Folder = folder;
  request.HasName = hasName;
  request.Name = nameGiven;
  request.CodePage = NameCodePage;
  request.Scheme = scheme == "long" ? SchemeLong : SchemeShort;
  // Left empty, it lets PlanSplit start with the counted kind and move to the large one when the
  // set does not fit.
  request.Kind = kindText;
  request.Replace = force;
  request.ProgressBar = !quiet;
  SplitProblem problem;
  SplitPlanPtr plan = PlanSplit(request, &problem);
  if (!plan) {
    // A name given that cannot be stored is the option's fault, not the file's.
    if (hasName && IsNameProblem(problem.Kind))
      return options.Usage(Format("bad --name \"%s\": %s", nameGiven.c_str(), problem.Detail.c_str()).c_str());
    Say(problem);
    // These three mean that the source itself cannot be used; other refusals, such as an existing
    // target or too little room, give ExitFailure.
    bool trouble = problem.Kind == SplitNoFile || problem.Kind == SplitNotRegularFile || problem.Kind == SplitCannotOpen;
    return trouble ? ExitTrouble : ExitFailure;
  }
  if (!PlanCarriesSums(*plan) && !quiet)
    fprintf(stderr, "mendrel: note: the stub has no \"PieceSums\" record: the set will carry no checksums\n");

  std::vector<std::string> removed;
  if (!WriteSplit(plan.get(), NULL, &problem, &removed)) {
    Say(problem);
    return ExitFailure;
  }
  // Listed only after every piece has its final name, so a failed split prints no paths.
  if (verbose)
    for (const std::string &path : PlanPaths(*plan)) printf("%s\n", path.c_str());
  int status = ExitOk;
  // WriteSplit can return true and still fill in a problem: the new set stands, but a piece of the
  // earlier one could not be removed. The exit status has to show that.
  if (problem.Kind != SplitNoProblem) {
    Say(problem);
    status = ExitFailure;
  }
  // Said even with --quiet: files went that this run did not write.
  const std::vector<std::string> &earlier = PlanRemovals(*plan);
  // The removed paths are taken from the earlier list, so front and back exist whenever this is
  // not empty.
  if (!removed.empty())
    Error("note: removed %u further piece%s of an earlier set of the same name (%s%s%s)", (unsigned)removed.size(),
          removed.size() == 1 ? "" : "s", earlier.front().c_str(), earlier.size() > 1 ? " to " : "",
          earlier.size() > 1 ? earlier.back().c_str() : "");
  return status;
}
