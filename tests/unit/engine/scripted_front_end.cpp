/*
 * Joins pieces without touching a disk: the join engine's callbacks read, write and answer out of
 * the world that Scripted points to. A piece is opened as a ScriptedFile over bytes in that world,
 * read and copied through that handle, and freed on close, while Open counts the handles still
 * out. Copied data piles up in Target, and Kept and HashAtPiece hold what is needed to take the
 * latest piece out again. Scripted must be set before any callback runs.
 */
#include "scripted_front_end.h"

#include <stdio.h>
#include <string.h>

ScriptedWorld *Scripted;

const char *ProblemName(JoinProblem problem) {
  switch (problem) {
    case PieceMissing: return "missing";
    case PieceNotAccepted: return "not-accepted";
    case PieceDamaged: return "damaged";
    case PiecePastLast: return "past-last";
  }
  return "?";
}

const char *OutcomeName(JoinOutcome outcome) {
  switch (outcome) {
    case JoinDone: return "done";
    case JoinGivenUp: return "given-up";
    case JoinReadFailed: return "read-failed";
    case JoinWriteFailed: return "write-failed";
    case JoinStopped: return "stopped";
    case JoinSelfDamaged: return "self-damaged";
    case JoinWrongSize: return "wrong-size";
    case JoinTooLong: return "too-long";
    case JoinFileDamaged: return "file-damaged";
  }
  return "?";
}

std::string EventText(const ScriptedWorld &world) {
  std::string text;
  for (const std::string &e : world.Events) text += (text.empty() ? "" : " ") + e;
  return text;
}

// The path must be in the world already, since Files[path] would add an empty file for it. The
// caller owns the handle until JoinClosePiece.
void *OpenScripted(ScriptedWorld *world, const std::string &path, size_t offset) {
  ++world->Open;
  return new ScriptedFile{path, &world->Files[path], offset};
}

bool JoinPieceExists(JoinRun *run) {
  Scripted->Looked.push_back(std::string("?") + run->Path);
  return Scripted->Files.count(run->Path) != 0;
}

void *JoinOpenPiece(JoinRun *run) {
  Scripted->Looked.push_back(run->Path);
  if (!Scripted->Files.count(run->Path)) return NULL;
  return OpenScripted(Scripted, run->Path, 0);
}

int32_t JoinReadPiece(void *file, void *buffer, uint32_t length) {
  ScriptedFile *f = (ScriptedFile *)file;
  // The header still reads well from such a file, so the failure comes only once the piece has
  // been accepted and its data is being copied.
  if (Scripted->FailingReads.count(f->Path) && f->Position >= Scripted->HeaderBytes) return -1;
  size_t left = f->Position < f->Data->size() ? f->Data->size() - f->Position : 0;
  size_t n = length < left ? length : left;
  if (n) memcpy(buffer, f->Data->data() + f->Position, n);
  f->Position += n;
  return (int32_t)n;
}

void JoinClosePiece(void *file) {
  --Scripted->Open;
  delete (ScriptedFile *)file;
}

JoinCopy JoinCopyData(JoinRun *run, void *file, JoinSize length, uint32_t *sum) {
  uint8_t block[1024];
  // Noted before the first read, so that a piece with no data or a failed copy can be cut back
  // too.
  Scripted->Kept.push_back(((ScriptedFile *)file)->Path);
  Scripted->HashAtPiece = Scripted->Hash;
  for (;;) {
    uint32_t want = length < sizeof block ? (uint32_t)length : (uint32_t)sizeof block;
    int32_t got = want ? JoinReadPiece(file, block, want) : 0;
    if (got < 0) return CopyReadFailed;
    Scripted->Target.insert(Scripted->Target.end(), block, block + got);
    run->Copied += (uint32_t)got;
    // A length of 1500 is read as 1024 and then 476, which leaves 0 and ends the loop. JoinToEnd
    // is a mark, not a count, so it stays whole and a short read ends the copy.
    if (length != JoinToEnd) length -= (uint32_t)got;
    if (sum) *sum = Crc32Update(*sum, block, (uint32_t)got);
    if (run->Hashing) Sha256Update(&Scripted->Hash, block, (uint32_t)got);
    if (Scripted->StopAfterFirstBlock) return CopyStopped;
    if (got < (int32_t)want || !length) return CopyDone;
  }
}

// Takes back one piece per copy, as HashAtPiece remembers only the latest start. run->Copied is
// left to the caller.
bool JoinCutBack(JoinRun *, JoinSize length) {
  if (length > Scripted->Target.size() || Scripted->Kept.empty()) return false;
  Scripted->Target.resize((size_t)length);
  Scripted->Kept.pop_back();
  Scripted->Hash = Scripted->HashAtPiece;
  return true;
}

bool JoinFileDigest(JoinRun *, uint8_t digest[PieceSumsDigestSize]) {
  Sha256Finish(&Scripted->Hash, digest);
  return true;
}

JoinAnswer JoinAskForPiece(JoinRun *run, JoinProblem problem) {
  Scripted->Events.push_back("A" + std::to_string(run->Number) + ":" + ProblemName(problem));
  // Recorded before an answer can replace run->Path, so this is the path that had the problem.
  Scripted->AskedPaths.push_back(run->Path);
  if (Scripted->Script.empty()) return AnswerGiveUp;
  ScriptedAnswer a = Scripted->Script.front();
  Scripted->Script.pop_front();
  if (!a.Path.empty()) snprintf(run->Path, PathCapacity, "%s", a.Path.c_str());
  return a.Reply;
}

void JoinPieceTaken(JoinRun *run) {
  Scripted->Events.push_back("T" + std::to_string(run->Number));
}

void JoinFailed(JoinRun *run, JoinOutcome outcome) {
  std::string event = std::string("F:") + OutcomeName(outcome);
  if (outcome == JoinTooLong || outcome == JoinReadFailed) event += "@" + std::to_string(run->Number);
  Scripted->Events.push_back(event);
}
