#include "join_engine.h"

namespace {

// The header readers take a failed read as the end of the file: the header is cut short.
uint32_t ReadFromFrontEnd(void *file, void *buffer, uint32_t length) {
  int32_t got = JoinReadPiece(file, buffer, length);
  return got < 0 ? 0 : (uint32_t)got;
}

// Opens piece run->Number at run->Path and reads its header: the open file
// when the header is accepted, else NULL with *problem saying why not.
void *OpenLaterPiece(JoinRun *run, JoinProblem *problem) {
  // 256 and more in a classic set: no piece header can carry the number, so none is looked for.
  *problem = run->Header->Kind != Large && run->Number > ClassicPieceLimit ? PiecePastLast : PieceMissing;
  void *file = *problem == PieceMissing && run->Path[0] ? JoinOpenPiece(run) : NULL;
  if (!file) return NULL;
  ByteReader reader = {file, ReadFromFrontEnd};
  if (ReadPieceHeader(reader, *run->Header, run->Number)) return file;
  JoinClosePiece(file);
  *problem = PieceNotAccepted;
  return NULL;
}

// Looks for piece run->Number under each of its names in turn and takes the
// first whose header is accepted; else NULL, with run->Path the first name
// looked for (empty when it cannot be formed) and *problem why: not
// accepted when some file was there, else missing.
void *LookForLaterPiece(JoinRun *run, JoinProblem *problem) {
  PieceNaming &naming = *run->Naming;
  if (naming.Search == SearchUndecided) {
    // A renamed self-joining file: the scheme read from its name still
    // decides whenever its first further piece is there.
    if (!FormatPiecePath(naming, run->Number, run->Path) || !JoinPieceExists(run))
      SettleRenamedSearch(&naming, run->Header->Name);
    else
      naming.Search = SearchOwnScheme;
  }
  int names = PieceNameCount(naming);
  JoinProblem found = PieceMissing;
  for (int which = 0; which < names; ++which) {
    FormatPiecePath(naming, run->Number, run->Path, which);  // empty when too long: not looked for
    void *file = OpenLaterPiece(run, problem);
    if (file) return file;
    if (*problem != PieceMissing) found = *problem;
  }
  if (names > 1) FormatPiecePath(naming, run->Number, run->Path);
  *problem = found;
  return NULL;
}

// Asks for piece run->Number (problem says why) and tries each path given,
// until a piece is accepted or given up: the open file, or NULL with
// *answer the front end's last word.
void *AskForLaterPiece(JoinRun *run, JoinProblem problem, JoinAnswer *answer) {
  for (;;) {
    *answer = JoinAskForPiece(run, problem);
    if (*answer != AnswerRetry) return NULL;
    void *file = OpenLaterPiece(run, &problem);
    if (file) return file;
  }
}

}  // namespace

void StartPace(JoinPace *pace, const PayloadHeader &header) {
  bool large = header.Kind == Large;
  pace->Block = large ? 64u * 1024 : 1024u;
  pace->Shift = 10;
  while ((header.TotalSize >> pace->Shift) > 0x7FFFFFFFu) ++pace->Shift;
  uint32_t units = (uint32_t)(header.TotalSize >> pace->Shift);
  pace->Range = units ? units : 1;
  pace->Step = large ? (pace->Range + 999) / 1000 : 0;  // a thousandth, rounded up: at least 1
  pace->Position = 0;
  pace->PieceStart = 0;
}

void PacePieceStarts(JoinPace *pace) {
  pace->PieceStart = pace->Position;
}

bool PaceBlock(JoinPace *pace, JoinSize copied) {
  if (!pace->Step) {
    ++pace->Position;
    return true;
  }
  uint32_t now = (uint32_t)(copied >> pace->Shift);
  if (now < pace->Position + pace->Step) return false;
  pace->Position = now;
  return true;
}

void PaceCutBack(JoinPace *pace, JoinSize copied) {
  pace->Position = pace->Step ? (uint32_t)(copied >> pace->Shift) : pace->PieceStart;
}

bool PaceEnd(JoinPace *pace, JoinSize copied) {
  if (!pace->Step) return false;
  pace->Position = (uint32_t)(copied >> pace->Shift);
  return true;
}

bool SumsCoverEachPiece(const PieceSums &sums) {
  return sums.PieceCount <= PieceSumsMaxPieces;
}

bool PieceSumDamaged(const PieceSums &sums, uint32_t number, uint32_t sum) {
  return SumsCoverEachPiece(sums) && HasPieceSum(sums, number) && sum != sums.PieceSum[number - 1];
}

bool FileSumMatches(const PieceSums &sums, uint32_t taken, uint32_t fileSum) {
  return SumsCoverEachPiece(sums) ? taken == sums.PieceCount : fileSum == sums.FileSum;
}

bool FileDigestMatches(const PieceSums &sums, const uint8_t *digest) {
  if (!HasFileDigest(sums)) return true;
  uint8_t differ = 0;
  for (uint32_t i = 0; i < PieceSumsDigestSize; i++) differ |= (uint8_t)(digest[i] ^ sums.FileDigest[i]);
  return !differ;
}

HeaderResult ReadJoinHeader(void *selfFile, PayloadHeader *header) {
  ByteReader reader = {selfFile, ReadFromFrontEnd};
  return ReadSelfHeader(reader, header);
}

JoinOutcome RunJoin(JoinRun *run, void *selfFile) {
  const PayloadHeader &h = *run->Header;
  const PieceSums *sums = run->Sums;
  // With only the whole file's sum, one running CRC goes over every piece;
  // else each piece has its own.
  bool wholeOnly = sums && !SumsCoverEachPiece(*sums);
  uint32_t sum = 0;
  bool skipped = false;
  run->Copied = 0;
  run->Taken = 0;
  run->Hashing = sums && HasFileDigest(*sums);
  JoinOutcome outcome = JoinDone;
  // The large kind is counted too.
  bool counted = h.Kind != SizeBounded;
  // A counted set of 0 pieces takes nothing, not even piece 1.
  if (counted && h.PieceCount == 0) JoinClosePiece(selfFile);
  JoinProblem again = (JoinProblem)0;  // PieceDamaged while piece Number is to be asked for anew
  for (run->Number = 1; !counted || run->Number <= h.PieceCount;) {
    void *file = selfFile;
    if (run->Number > 1) {
      // A damaged piece is asked for again at the path it came from.
      JoinProblem problem = again;
      file = again ? NULL : LookForLaterPiece(run, &problem);
      again = (JoinProblem)0;
      JoinAnswer answer = AnswerGiveUp;
      if (!file) file = AskForLaterPiece(run, problem, &answer);
      if (!file) {
        // A survey goes on past a piece it lacks where the count says what comes next.
        if (answer == AnswerSkip && counted) {
          skipped = true;
          ++run->Number;
          continue;
        }
        return JoinGivenUp;
      }
    }
    JoinPieceTaken(run);
    JoinSize start = run->Copied;
    if (!wholeOnly) sum = 0;
    JoinCopy copy = JoinCopyData(run, file, run->Number == 1 ? run->FirstLength : JoinToEnd, sums ? &sum : NULL);
    JoinClosePiece(file);
    if (copy != CopyDone) {
      outcome = copy == CopyReadFailed ? JoinReadFailed : copy == CopyWriteFailed ? JoinWriteFailed : JoinStopped;
      break;
    }
    if (sums && PieceSumDamaged(*sums, run->Number, sum)) {
      // Piece 1 is the self-joining file's own data: nothing can replace it from here.
      if (run->Number == 1) {
        outcome = JoinSelfDamaged;
        break;
      }
      // Out of the target again, and asked for anew: a survey only notes it.
      if (!JoinCutBack(run, start)) {
        outcome = JoinWriteFailed;
        break;
      }
      run->Copied = start;
      again = PieceDamaged;
      continue;
    }
    ++run->Taken;
    if (!counted) {
      if (run->Copied == h.TotalSize) break;  // complete
      if (run->Copied > h.TotalSize) {
        outcome = JoinTooLong;
        break;
      }
    }
    ++run->Number;
  }
  if (outcome == JoinDone) {
    if (skipped) return JoinGivenUp;
    if (counted && run->Copied != h.TotalSize) outcome = JoinWrongSize;
    else if (sums && !FileSumMatches(*sums, run->Taken, sum)) outcome = JoinFileDamaged;
    else if (run->Hashing) {
      // The CRC-32s guard against accidents; the SHA-256, which a signature
      // on piece 1 covers, against a piece made to keep its CRC-32.
      uint8_t digest[PieceSumsDigestSize];
      if (!JoinFileDigest(run, digest) || !FileDigestMatches(*sums, digest)) outcome = JoinFileDamaged;
    }
  }
  if (outcome != JoinDone && outcome != JoinStopped) JoinFailed(run, outcome);
  return outcome;
}
