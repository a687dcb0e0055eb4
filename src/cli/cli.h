// Shared parts of the mendrel tool's commands.
#ifndef MENDREL_CLI_H
#define MENDREL_CLI_H

#include <stdint.h>

#include <string>
#include <vector>

#include "digest.h"
#include "fileio.h"
#include "join_engine.h"
#include "naming.h"
#include "payload.h"
#include "piece_sums.h"

// 0 success (info: the set is complete); 1 the set is incomplete or
// damaged, or the work on it failed; 2 trouble: a usage error, a file that
// cannot be read, not a set.
enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitTrouble = 2 };

// "mendrel: <text>" on stderr.
void Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string LastErrorText();
// Flushes and closes standard output and standard error at the end of a
// run: a failed write on either, at any time, makes the status 1, with
// "write error" said on standard error while it still can be.
int CloseStandardStreams(int status);

// The code page in which this run reads and writes stored names (--codepage).
extern unsigned NameCodePage;

// The stub image carried by the tool itself; empty when built without one.
const uint8_t *EmbeddedStub(uint32_t *size);

// Checks that image is a stub this format can use: a PE whose RCDATA
// "EXECSIZE" holds the image's own length. Says why not in *why.
bool CheckStubImage(const std::vector<uint8_t> &image, std::string *why);

// The self-joining file: its payload's place and header.
struct SelfFile {
  std::string Path;
  uint64_t Size;
  uint32_t PayloadOffset;  // E, from "EXECSIZE"
  PayloadHeader Header;
  bool HasSums;            // the stub's "PieceSums" record is stamped
  PieceSums Sums;
  // The later piece the set was named by (OpenSetFrom), when it was not the
  // self-joining file: its name may say how the pieces were renamed.
  std::string NamedPiece;
  uint32_t NamedNumber = 0;
  PeCertificateTable Table;  // a signature's certificate table (zeros: not signed)
  uint64_t FirstDataLength;  // piece 1's data: up to the signature's padding, or to the end
};

enum SelfLoad { SelfLoaded, SelfNotStub, SelfBroken };
// SelfNotStub: a readable file that is no stub image (perhaps a piece);
// SelfBroken: a stub whose payload cannot be used, or an unreadable file.
SelfLoad LoadSelfFile(const std::string &path, SelfFile *self, std::string *why);

// A piece file read on its own: its header as written, and its number.
bool LoadPieceFile(const std::string &path, PayloadHeader *header, uint32_t *number, std::string *why);
// Resolves PATH (the self-joining file or one of its pieces) to the set's
// self-joining file; says why not on stderr. *pieceNumber is 1 for the self file.
bool OpenSetFrom(const std::string &path, SelfFile *self, uint32_t *pieceNumber, PayloadHeader *pieceHeader);
// Looks beside a piece for the self-joining file of the same set.
bool FindSelfForPiece(const std::string &piecePath, const PayloadHeader &header, SelfFile *self);

struct PieceState {
  // Unreadable: there, but its open or its read fails (permissions, a folder).
  enum Status { Accepted, Missing, Unreadable, Rejected, Unformable };
  uint32_t Number;
  std::string Path;
  Status State;
  std::string Why;     // for all but Accepted
  uint64_t DataSize;   // for Accepted
  FileDescriptor Fd;   // open at the data when kept open
  int ReadError = 0;   // errno of a failed read of its header, else 0
};

struct SetScan {
  PieceNaming Naming;      // on bytes of NameCodePage when NamesInCodePage
  bool NamesInCodePage;
  std::vector<PieceState> Pieces;  // in join order
  bool Complete;
  bool Unreadable;         // a piece could not be read: trouble, not an incomplete set
  std::vector<std::string> Problems;
};

// Looks for every piece the join would take (named after the stored name
// decoded from NameCodePage) through the join engine, with no data read and
// no question asked, and says whether the set rebuilds a file of the
// recorded size. Every piece lacking is noted, as far as the rules can go
// past it (a counted set's count says which pieces follow).
void ScanSet(const SelfFile &self, bool keepOpen, SetScan *scan);
void CloseSet(SetScan *scan);

// The CRC-32 of an accepted piece's data, read from its file, into *sum; the
// same bytes also feed the running *fileSum and the whole file's SHA-256
// *digest when given. False when the data cannot be read whole (why in *why).
bool PieceDataSum(const SelfFile &self, const PieceState &piece, uint32_t *sum, uint32_t *fileSum,
                  Sha256Digest *digest, std::string *why);

// The one piece of an incomplete set that was cut short, found through the
// checksums of each piece: every other piece of the recorded number there
// and sound (sound[i]: 1 its sum matches, 0 not, -1 unknown), and this one
// holding fewer bytes than the others leave of the total. Its index in
// scan.Pieces, or -1; *expected the bytes of data it should hold.
int CutShortPiece(const SelfFile &self, const SetScan &scan, const std::vector<int> &sound, uint64_t *expected);
// What a piece cut short lacks, for the messages.
std::string CutShortText(const PieceState &piece, uint64_t expected);
// For join: the piece cut short of an incomplete set, read for its sum
// (only when the set has each piece's); "" when none can be named.
std::string FindCutShort(const SelfFile &self, const SetScan &scan);
// Why a piece does not match its checksum, for the messages.
extern const char AnotherSet[];

// Joins the pieces of a complete scan (kept open) into out through the join
// engine, checking the sums as the data passes unless verify is off; says
// why not on stderr. ExitOk; ExitTrouble when a piece could not be read;
// else ExitFailure. target names out in the messages.
int CopySet(const SelfFile &self, SetScan *scan, int out, Progress *bar, const std::string &target, bool verify);

// "1 piece", "3 pieces": count and the word, in the singular for one.
std::string CountOf(uint64_t count, const char *one, const char *many);

const char *KindName(HeaderKind kind);

int RunSplit(int argc, char **argv);
int RunInfo(int argc, char **argv);
int RunJoin(int argc, char **argv);

#endif
