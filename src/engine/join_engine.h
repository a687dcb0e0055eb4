// The join engine: every rule of a join in one place, for the stub and the
// tool alike. It decides which piece comes next and where it lies, whether a
// piece's header is accepted, when the set is complete, whether the sizes
// and checksums hold, when a damaged piece is cut back out, and what each
// failure is. The front end that drives it does the I/O and the asking:
// the stub through Win32 files and its dialogs, the tool through its own
// files, answering every question with "give up" (or, surveying a set,
// "skip"). Portable (no windows.h).
#ifndef MENDREL_JOIN_ENGINE_H
#define MENDREL_JOIN_ENGINE_H

#include <stdint.h>

#include "naming.h"
#include "payload.h"
#include "piece_sums.h"

// Bytes of data and offsets in the rebuilt file.
typedef uint64_t JoinSize;
// A later piece's data runs to the end of its file.
const JoinSize JoinToEnd = ~(JoinSize)0;

// Why a piece is asked for.
enum JoinProblem {
  PieceMissing = 1,  // its file cannot be opened
  PieceNotAccepted,  // its header is not this piece's, or is cut short
  PieceDamaged,      // its data does not match its checksum (cut back out of the target)
  PiecePastLast      // a sized set that still falls short after piece 255: no header can carry 256
};

enum JoinAnswer {
  AnswerGiveUp,  // the join ends
  AnswerRetry,   // try the piece again at Path, which the front end may have changed
  AnswerSkip     // a survey of the set: go on without it where the rules can (a counted set)
};

// How a front end's copy of one piece's data ended.
enum JoinCopy { CopyDone, CopyReadFailed, CopyWriteFailed, CopyStopped };

// How a join ends. Every outcome but JoinDone leaves no target.
enum JoinOutcome {
  JoinDone = 0,
  JoinGivenUp,      // a piece was asked for and given up (or skipped): nothing to report beyond the question
  JoinReadFailed,   // a piece's data could not be read (Number, Path)
  JoinWriteFailed,  // the target could not be written, or cut back
  JoinStopped,      // the user stopped the copy: nothing to report
  JoinSelfDamaged,  // piece 1's data does not match its checksum: only a new copy of that file helps
  JoinWrongSize,    // a counted set's pieces do not add up to the recorded size
  JoinTooLong,      // a sized set passes the recorded size with piece Number (Path)
  JoinFileDamaged   // the rebuilt file does not match the record (another number of pieces, the whole file's sum or its SHA-256)
};

struct JoinRun {
  // Set by the front end before RunJoin.
  void *Context;                // the front end's own
  const PayloadHeader *Header;  // the self-joining file's
  PieceNaming *Naming;          // where the later pieces lie; the join settles a SearchUndecided
  const PieceSums *Sums;        // the record to check against; NULL: none checked
  JoinSize FirstLength;         // piece 1's data length (FindFirstPieceData)
  char Path[PathCapacity];      // piece 1's name as shown (its display name); then each piece's path
  // Kept by the engine.
  uint32_t Number;   // the piece being taken, from 1
  JoinSize Copied;   // data bytes in the target so far
  uint32_t Taken;    // pieces copied whole
  bool Hashing;      // the record has the whole file's SHA-256: the front end hashes what it copies
};

// Joins the set: piece 1 from selfFile (positioned at its data, and closed
// here whether taken or not), then every later piece. Returns how it ended;
// the front end has been told through JoinFailed unless the outcome says
// nothing more is to be reported.
JoinOutcome RunJoin(JoinRun *run, void *selfFile);

// The self-joining file's header through the front end's read: HeaderOk, or
// why the file cannot be joined (a header cut short is corrupted too).
HeaderResult ReadJoinHeader(void *selfFile, PayloadHeader *header);

// What a front end does for the engine: each program that links the engine
// defines these once (the stub over Win32 files and its dialogs, the tool
// over its own files, the tests over scripted ones), so that the calls are
// plain calls. Files are the front end's own (a handle, a descriptor),
// passed through as void *.

// Opens the later piece at run->Path for reading from its start; NULL when it cannot.
void *JoinOpenPiece(JoinRun *run);
// Whether a file lies at run->Path (it may still fail to open).
bool JoinPieceExists(JoinRun *run);
// Reads up to length bytes; the count (less only at the end), or -1 when the read fails.
int32_t JoinReadPiece(void *file, void *buffer, uint32_t length);
void JoinClosePiece(void *file);
// Copies the piece's data into the target: length bytes (piece 1's, which
// may stand before a signature), or JoinToEnd for the rest of the file.
// Adds the bytes to run->Copied and, with sum given, feeds them into the
// running CRC-32 *sum; with run->Hashing, into the front end's SHA-256 of
// the whole file too, kept as it stood when the piece was taken.
JoinCopy JoinCopyData(JoinRun *run, void *file, JoinSize length, uint32_t *sum);
// Takes the target back to its first length bytes, and the SHA-256 back to
// where the piece was taken; false when it cannot.
bool JoinCutBack(JoinRun *run, JoinSize length);
// With run->Hashing, once all is copied: the SHA-256 of what was copied;
// false when the front end could not compute it.
bool JoinFileDigest(JoinRun *run, uint8_t digest[PieceSumsDigestSize]);
// Piece run->Number could not be taken from run->Path (PathCapacity, empty
// when the name cannot be formed); the front end may put another path there.
JoinAnswer JoinAskForPiece(JoinRun *run, JoinProblem problem);
// Piece run->Number, from run->Path, is accepted and its copy begins.
void JoinPieceTaken(JoinRun *run);
// The join ends with outcome (never JoinDone, JoinGivenUp or JoinStopped).
void JoinFailed(JoinRun *run, JoinOutcome outcome);

// How the stub paces its copy and its bar. A classic set is copied in
// 1 KiB blocks with the bar moved after every block, as it always was; a
// large set in 64 KiB blocks, with Cancel looked at after each and the bar
// moved only when its position changes by a thousandth of its range (and
// once at the end), so that the copy is not held back by one message to
// the dialog's thread per block. The bar counts KiB in 32 bits (a file past
// 2 TiB, larger units, so that the range stays a positive 32-bit value).
struct JoinPace {
  uint32_t Block;       // bytes per read and write
  uint32_t Range;       // the bar's upper end, at least 1
  uint32_t Step;        // large: the least move that is shown; 0 classic: every block moves the bar by one
  uint32_t Shift;       // large: the bar's unit is 2^Shift bytes
  uint32_t Position;    // the bar's position as last shown
  uint32_t PieceStart;  // Position when the current piece began (classic), to go back to
};
void StartPace(JoinPace *pace, const PayloadHeader &header);
// A piece's copy begins.
void PacePieceStarts(JoinPace *pace);
// A block was copied, copied bytes in all: whether the bar moves, to pace->Position.
bool PaceBlock(JoinPace *pace, JoinSize copied);
// The piece just copied was cut back out, to copied bytes: the bar always moves back, to pace->Position.
void PaceCutBack(JoinPace *pace, JoinSize copied);
// The join is complete with copied bytes: whether the bar moves a last time, to pace->Position.
bool PaceEnd(JoinPace *pace, JoinSize copied);

// The checksum verdicts, for a front end that shows them (mendrel info).
// Whether piece number's data, whose CRC-32 is sum, is damaged: only a
// piece with a recorded sum can be.
bool PieceSumDamaged(const PieceSums &sums, uint32_t number, uint32_t sum);
// Whether a set of taken pieces whose running CRC-32 is fileSum matches the
// record: each piece's sums need as many pieces as recorded; else the whole
// file's sum is compared.
bool FileSumMatches(const PieceSums &sums, uint32_t taken, uint32_t fileSum);
// Whether the record has a sum for each piece (else only the whole file's).
bool SumsCoverEachPiece(const PieceSums &sums);
// Whether a rebuilt file whose SHA-256 is digest matches the record (true
// when the record carries none).
bool FileDigestMatches(const PieceSums &sums, const uint8_t *digest);

#endif
