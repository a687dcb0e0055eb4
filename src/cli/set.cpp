// Finding a split set's pieces and checking them, for `info` and `join`.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "cli.h"
#include "codepage.h"
#include "crc32_wide.h"
#include "fileio.h"
#include "first_piece.h"
#include "pe_resource.h"

const char *KindName(HeaderKind kind) { return kind == Counted ? "counted" : kind == SizeBounded ? "sized" : "large"; }

namespace {

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Pieces copied from FAT media may come back with their names in another
// case: when the exact name is absent, a name equal but for case is taken.
std::string FindIgnoringCase(const std::string &dir, const std::string &name) {
  for (const std::string &candidate : ListFolder(dir))
    if (EqualNoCase(candidate, name)) return JoinPath(dir, candidate);
  return "";
}

bool SameSet(const PayloadHeader &a, const PayloadHeader &b) {
  return a.Kind == b.Kind && strcmp(a.Name, b.Name) == 0 && a.TotalSize == b.TotalSize && a.PieceCount == b.PieceCount;
}

// Why a piece's header was not accepted, for the user; the acceptance
// itself is the engine's alone.
std::string RejectionReason(const std::string &path, const PayloadHeader &self, uint32_t number) {
  PayloadHeader h;
  uint32_t written = 0;
  std::string why;
  if (!LoadPieceFile(path, &h, &written, &why)) return why;
  if (h.Kind != self.Kind) return Format("it is a piece of the %s kind, not %s", KindName(h.Kind), KindName(self.Kind));
  if (strcmp(h.Name, self.Name) != 0) return Format("it belongs to \"%s\"", ShownName(h.Name, NameCodePage).c_str());
  if (written != number) return Format("it is piece %u", (unsigned)written);
  if (h.TotalSize != self.TotalSize)
    return Format("it records a total of %s, not %llu", CountOf(h.TotalSize, "byte", "bytes").c_str(),
                  (unsigned long long)self.TotalSize);
  if (h.PieceCount != self.PieceCount)
    return Format("it records %s, not %u", CountOf(h.PieceCount, "piece", "pieces").c_str(), (unsigned)self.PieceCount);
  return "its header does not match";
}

// The tool's runs of the engine. A scan surveys the set: each piece found
// and its data measured, nothing read or written, no question asked; every
// piece lacking is noted, and the survey goes on where the rules let it. A
// copy runs the engine again over the pieces the scan kept open, with the
// tool's fast copy, the sums checked as the data passes, and "give up" for
// every question.
struct ToolRun {
  JoinRun Run;
  bool Copying;
  const SelfFile *Self;
  SetScan *Scan;
  // The scan's
  bool KeepOpen;
  std::string Dir;
  PieceState Current;  // the piece being looked at
  // A piece may be looked for under several names: the number they were
  // for, how telling the failure kept in Current is (0 a name that does not
  // read, 1 no file, 2 a file that does not open), and the names tried.
  uint32_t Round;
  int Rank;
  std::vector<std::string> Looked;
  uint32_t Lacking;  // pieces a scan noted as lacking
  // The copy's
  int Out;
  Progress *Bar;
  const std::string *Target;
  const PieceState *Copied;  // the piece last copied
  bool ReadTrouble;          // a piece's data could not be read
  BackgroundHash *Hash;      // the whole file's SHA-256, when the record has one and it is checked
};

ToolRun &Of(JoinRun *run) { return *(ToolRun *)run->Context; }

void NoteProblem(SetScan *scan, const PieceState &piece) {
  scan->Problems.push_back(Format("piece %u (%s): %s", (unsigned)piece.Number, piece.Path.c_str(), piece.Why.c_str()));
}

}  // namespace

// A piece whose data does not match its checksum may be damaged, or may be
// the same piece of another set of the same name and size (the headers
// cannot tell them apart): either way only this set's own piece helps, and
// a join without the check would make a wrong file.
const char AnotherSet[] = "damaged, or a piece of another set of the same name and size";

namespace {

void ReportDamaged(const std::string &path, uint32_t number) {
  if (number == 1)
    Error("%s: piece 1 is damaged (its data does not match the checksum that this same file carries): fetch the "
          "self-joining file again", path.c_str());
  else
    Error("%s: piece %u does not match its checksum: it is %s; fetch this set's piece %u again", path.c_str(),
          (unsigned)number, AnotherSet, (unsigned)number);
}

// The name the engine formed, in this system's names; false when it does not read in the code page.
bool LocalName(ToolRun &t, const char *formed, std::string *local) {
  *local = formed;
  return !t.Scan->NamesInCodePage || DecodeName(formed, NameCodePage, local);
}

// Opens a piece the engine looks for. Of several names a piece is looked for
// under, a file found stands; else the first name's failure, unless a later
// one failed more tellingly (a file there that does not open).
void *ScanOpen(ToolRun &t, JoinRun *run) {
  PieceState &piece = t.Current;
  bool firstName = t.Round != run->Number;
  if (firstName) {
    t.Round = run->Number;
    t.Rank = -1;
    t.Looked.clear();
  }
  std::string local;
  if (!LocalName(t, run->Path, &local)) {
    if (t.Rank < 0) {
      piece.Number = run->Number;
      piece.Path.clear();
      piece.Fd.Reset();
      piece.ReadError = 0;
      piece.State = PieceState::Unformable;
      piece.Why = Format("its name \"%s\" does not read in code page %u", ShownName(run->Path, NameCodePage).c_str(),
                         NameCodePage);
      t.Rank = 0;
    }
    return NULL;
  }
  std::string path = JoinPath(t.Dir, local);
  t.Looked.push_back(local);
  FileDescriptor fd(OpenRead(path));
  int openError = errno;
  if (!fd.Valid() && openError == ENOENT) {
    std::string other = FindIgnoringCase(t.Dir, local);
    if (!other.empty()) {
      path = other;
      fd.Reset(OpenRead(other));
      openError = errno;
    }
  }
  int rank = fd.Valid() ? 3 : openError == ENOENT ? 1 : 2;
  if (rank <= t.Rank && !fd.Valid()) return NULL;
  t.Rank = rank;
  piece.Number = run->Number;
  piece.Path = path;
  piece.DataSize = 0;
  piece.ReadError = 0;
  piece.Fd.Reset();
  if (!fd.Valid()) {
    // The folder scan may have changed errno: the open's own error decides.
    // A piece that is there but cannot be opened is not missing.
    piece.State = openError == ENOENT ? PieceState::Missing : PieceState::Unreadable;
    piece.Why = openError == ENOENT ? "missing" : std::string("cannot be read: ") + strerror(openError);
    return NULL;
  }
  piece.Fd = std::move(fd);
  return &piece;
}

// The data is measured: the file less what the header took.
JoinCopy ScanMeasure(ToolRun &t, JoinRun *run, PieceState &piece) {
  uint64_t size = 0;
  if (run->Number > 1 && !FileSize(piece.Fd.Get(), &size)) {
    piece.Why = "cannot be read: " + LastErrorText();
    t.Scan->Unreadable = true;
    return CopyReadFailed;
  }
  piece.State = PieceState::Accepted;
  // Piece 1's data may stand before a signature; a later piece's runs to its
  // end (the header was read whole).
  piece.DataSize = run->Number == 1 ? t.Self->FirstDataLength : size - HeaderLength(*run->Header);
  run->Copied += piece.DataSize;
  if (!t.KeepOpen) piece.Fd.Reset();
  t.Scan->Pieces.push_back(std::move(piece));
  return CopyDone;
}

JoinCopy CopyPiece(ToolRun &t, JoinRun *run, const PieceState &piece, uint32_t *sum) {
  t.Copied = &piece;
  CopyResult result = CopyBytes(piece.Fd.Get(), t.Out, piece.DataSize, t.Bar, sum, run->Hashing ? t.Hash : NULL);
  if (result != CopyOk) {
    ProgressEnd(t.Bar);
    if (result == CopyReadError) t.ReadTrouble = true;
    ReportCopyFailure(result, piece.Path, *t.Target);
    return result == CopyInterrupted ? CopyStopped : result == CopyWriteError ? CopyWriteFailed : CopyReadFailed;
  }
  run->Copied += piece.DataSize;
  return CopyDone;
}

const uint32_t MaxLackingNoted = 1000;

JoinAnswer ScanAsk(ToolRun &t, JoinRun *run, JoinProblem problem) {
  const PayloadHeader &h = *run->Header;
  PieceState &piece = t.Current;
  if (problem == PiecePastLast) {
    t.Scan->Problems.push_back(Format("255 pieces hold only %llu of the %llu bytes recorded",
                                      (unsigned long long)run->Copied, (unsigned long long)h.TotalSize));
    return AnswerSkip;
  }
  if (t.Round != run->Number) {
    // No name of the piece could be formed, so none was looked at.
    piece.Number = run->Number;
    piece.Path.clear();
    piece.State = PieceState::Unformable;
    piece.Why = "its name cannot be formed within 259 characters";
  } else if (problem == PieceNotAccepted && piece.ReadError) {
    // Opened, but its header could not be read (a folder, an I/O error).
    piece.State = PieceState::Unreadable;
    piece.Why = std::string("cannot be read: ") + strerror(piece.ReadError);
    t.Scan->Unreadable = true;
  } else if (problem == PieceNotAccepted) {
    piece.State = PieceState::Rejected;
    piece.Why = "header not accepted: " + RejectionReason(piece.Path, h, run->Number);
  } else if (piece.State == PieceState::Unreadable) {
    // Noted only now: a later name may still have given the piece.
    t.Scan->Unreadable = true;
  } else if (piece.Why == "missing" && t.Looked.size() > 1) {
    for (size_t i = 1; i < t.Looked.size(); i++) piece.Why += (i == 1 ? " (also looked for as " : ", ") + t.Looked[i];
    piece.Why += ")";
  }
  piece.Fd.Reset();
  NoteProblem(t.Scan, piece);
  t.Scan->Pieces.push_back(std::move(piece));
  // A header may claim billions of pieces: past this many lacking, the rest
  // is not looked for (a line each would take hours and all the memory).
  if (++t.Lacking == MaxLackingNoted && run->Number < h.PieceCount) {
    t.Scan->Problems.push_back(Format("%u pieces lack; pieces %u to %u were not looked for", (unsigned)MaxLackingNoted,
                                      (unsigned)run->Number + 1, (unsigned)h.PieceCount));
    return AnswerGiveUp;
  }
  return AnswerSkip;
}

// A sized set whose pieces pass the recorded size.
std::string PastTotal(const JoinRun *run) {
  std::string pieces = run->Number == 1 ? "piece 1 holds" : Format("pieces 1 to %u hold", (unsigned)run->Number);
  return Format("%s %llu bytes, more than the %llu recorded", pieces.c_str(), (unsigned long long)run->Copied,
                (unsigned long long)run->Header->TotalSize);
}

void ScanFailed(ToolRun &t, JoinRun *run, JoinOutcome outcome) {
  const PayloadHeader &h = *run->Header;
  if (outcome == JoinWrongSize)
    t.Scan->Problems.push_back(Format("the pieces hold %llu bytes in all, but the header records %llu",
                                      (unsigned long long)run->Copied, (unsigned long long)h.TotalSize));
  else if (outcome == JoinTooLong)
    t.Scan->Problems.push_back(PastTotal(run));
  else if (outcome == JoinReadFailed)
    NoteProblem(t.Scan, t.Current);
}

void CopyFailed(ToolRun &t, JoinRun *run, JoinOutcome outcome) {
  const PayloadHeader &h = *run->Header;
  ProgressEnd(t.Bar);
  switch (outcome) {
    case JoinSelfDamaged: ReportDamaged(t.Self->Path, 1); break;
    case JoinFileDamaged:
      Error("%s: the rebuilt file does not match its checksum: a piece is %s; fetch the set again",
            t.Self->Path.c_str(), AnotherSet);
      break;
    case JoinWrongSize:
      Error("%s: %llu bytes joined, but the header records %llu", t.Target->c_str(), (unsigned long long)run->Copied,
            (unsigned long long)h.TotalSize);
      break;
    case JoinTooLong: Error("%s: %s", t.Target->c_str(), PastTotal(run).c_str()); break;
    default: break;  // the copy has said why
  }
}

void SetUpRun(ToolRun *t, const SelfFile &self, SetScan *scan, PieceNaming *names) {
  t->Self = &self;
  t->Scan = scan;
  t->Dir = DirName(self.Path);
  t->Round = 0;
  t->Rank = -1;
  t->Lacking = 0;
  t->Run.Context = t;
  t->Run.Header = &self.Header;
  t->Run.Naming = names;
  t->Run.Sums = NULL;
  t->Run.FirstLength = self.FirstDataLength;
  snprintf(t->Run.Path, sizeof t->Run.Path, "%s", self.Path.c_str());
}

}  // namespace

void *JoinOpenPiece(JoinRun *run) {
  ToolRun &t = Of(run);
  if (!t.Copying) return ScanOpen(t, run);
  // The scan found every piece and kept it open: only its header is read again.
  for (PieceState &piece : t.Scan->Pieces)
    if (piece.Number == run->Number && piece.Fd.Valid() && SeekTo(piece.Fd.Get(), 0)) return &piece;
  return NULL;
}

bool JoinPieceExists(JoinRun *run) {
  ToolRun &t = Of(run);
  std::string local;
  if (!LocalName(t, run->Path, &local)) return false;
  PathKind kind = KindOfPath(JoinPath(t.Dir, local));
  if (kind == PathMissing) kind = KindOfPath(FindIgnoringCase(t.Dir, local));
  return kind == PathFile || kind == PathOther;
}

int32_t JoinReadPiece(void *file, void *buffer, uint32_t length) {
  PieceState *piece = (PieceState *)file;
  errno = 0;
  size_t got = ReadUpTo(piece->Fd.Get(), buffer, length);
  if (got < length && errno) {
    piece->ReadError = errno;
    return -1;
  }
  return (int32_t)got;
}

void JoinClosePiece(void *file) {
  ((PieceState *)file)->Fd.Reset();
}

JoinCopy JoinCopyData(JoinRun *run, void *file, JoinSize, uint32_t *sum) {
  ToolRun &t = Of(run);
  PieceState &piece = *(PieceState *)file;
  return t.Copying ? CopyPiece(t, run, piece, sum) : ScanMeasure(t, run, piece);
}

// Nothing to cut: a scan writes nothing, and a copy never takes a piece
// again (its answer to the question that follows is always "give up"), so
// its output goes.
bool JoinCutBack(JoinRun *, JoinSize) { return true; }

bool JoinFileDigest(JoinRun *run, uint8_t digest[PieceSumsDigestSize]) {
  ToolRun &t = Of(run);
  if (!t.Hash) return false;
  t.Hash->Finish(digest);
  return true;
}

JoinAnswer JoinAskForPiece(JoinRun *run, JoinProblem problem) {
  ToolRun &t = Of(run);
  if (!t.Copying) return ScanAsk(t, run, problem);
  ProgressEnd(t.Bar);
  // The scan found every piece; only its data can fail now, or a file that changed since.
  if (problem == PieceDamaged) ReportDamaged(t.Copied->Path, run->Number);
  else Error("%s: piece %u changed while the set was joined", t.Self->Path.c_str(), (unsigned)run->Number);
  return AnswerGiveUp;
}

void JoinPieceTaken(JoinRun *) {}

void JoinFailed(JoinRun *run, JoinOutcome outcome) {
  ToolRun &t = Of(run);
  if (t.Copying) CopyFailed(t, run, outcome);
  else ScanFailed(t, run, outcome);
}

bool CheckStubImage(const std::vector<uint8_t> &image, std::string *why) {
  PeMemory memory = {image.data(), image.size()};
  uint32_t value = 0;
  PeResult result = PeReadExecSize(PeSourceFromMemory(&memory), &value, NULL);
  if (result != PeOk) {
    *why = result == PeBadExecSize ? PeResultText(result) : Format("%s (looking for RCDATA \"EXECSIZE\")", PeResultText(result));
    return false;
  }
  if (value != image.size()) {
    *why = Format("its \"EXECSIZE\" holds %u but the image is %u bytes", (unsigned)value, (unsigned)image.size());
    return false;
  }
  return true;
}

SelfLoad LoadSelfFile(const std::string &path, SelfFile *self, std::string *why) {
  FileDescriptor file(OpenRead(path));
  if (!file.Valid()) {
    *why = "cannot open: " + LastErrorText();
    return SelfBroken;
  }
  int fd = file.Get();
  self->Path = path;
  if (!FileSize(fd, &self->Size)) {
    *why = "cannot read: " + LastErrorText();
    return SelfBroken;
  }
  uint32_t offset = 0;
  PeResult pe = PeReadExecSize(PeSourceFromFd(&fd), &offset, NULL);
  if (pe == PeNotPe || pe == PeNoResources || pe == PeNotFound) {
    *why = "not a self-joining file (no \"EXECSIZE\" resource)";
    return SelfNotStub;
  }
  // A file that ends inside its own stub was cut short (a copy or a
  // download that stopped): its stub, not its data, is what is lacking.
  uint32_t imageEnd = 0;
  if (pe == PeOk) imageEnd = offset;
  else if (pe == PeBadResources && PeImageFileEnd(PeSourceFromFd(&fd), &imageEnd) != PeOk) imageEnd = 0;
  if ((pe == PeOk || pe == PeBadResources) && self->Size < imageEnd) {
    *why = Format("cut short: the file ends at byte %llu, inside its stub, which takes %u bytes; fetch it again",
                  (unsigned long long)self->Size, (unsigned)imageEnd);
    return SelfBroken;
  }
  if (pe != PeOk) {
    *why = pe == PeBadResources ? Format("corrupted stub: %s", PeResultText(pe)) : "corrupted stub: bad \"EXECSIZE\" resource";
    return SelfBroken;
  }
  self->PayloadOffset = offset;
  // The checksum record: a stub of another program may lack it, or have it unstamped.
  self->HasSums = false;
  PeResourceLocation sums;
  if (PeFindRcData(PeSourceFromFd(&fd), "PieceSums", &sums) == PeOk && sums.Size >= PieceSumsSize) {
    // Version 2's fields only where the resource has room for them.
    uint8_t record[PieceSumsV2Size];
    uint32_t size = sums.Size < PieceSumsV2Size ? sums.Size : PieceSumsV2Size;
    self->HasSums = SeekTo(fd, sums.FileOffset) && ReadUpTo(fd, record, size) == size &&
                    ReadPieceSums(record, size, &self->Sums);
  }
  HeaderResult result = HeaderCorrupted;
  if (offset <= self->Size && SeekTo(fd, offset)) result = ReadSelfHeader(ByteReaderFromFd(&fd), &self->Header);
  // Where piece 1's data ends: before a signature, by the rule the stub follows.
  FirstPieceResult first = FirstPieceOk;
  if (result == HeaderOk) {
    uint64_t dataStart = (uint64_t)offset + HeaderLength(self->Header);
    if (PeReadCertificateTable(PeSourceFromFd(&fd), &self->Table) != PeOk) self->Table.Offset = self->Table.Size = 0;
    first = FindFirstPieceData(PeSourceFromFd(&fd), self->Size, dataStart, self->Table,
                               self->HasSums ? &self->Sums : NULL, &self->FirstDataLength);
  }
  file.Reset();
  if (result == HeaderCorrupted) {
    *why = self->Size == offset ? "corrupted: a stub with no payload appended" : "corrupted: no payload header after the stub";
    return SelfBroken;
  }
  if (result == HeaderBadName) {
    *why = Format("corrupted: the stored file name \"%s\" is not a plain file name in code page %u (another with "
                  "--codepage N)", ShownName(self->Header.Name, NameCodePage).c_str(), NameCodePage);
    return SelfBroken;
  }
  if (result == HeaderCutShort) {
    *why = "cut short inside its payload header; fetch it again";
    return SelfBroken;
  }
  if (first == FirstPieceBadTable) {
    *why = Format("corrupted: its signature's certificate table (%u bytes at byte %u) does not start after the "
                  "payload header and run to the end of the file", (unsigned)self->Table.Size,
                  (unsigned)self->Table.Offset);
    return SelfBroken;
  }
  if (first == FirstPieceBadLength) {
    *why = Format("corrupted: piece 1's data (%llu bytes recorded) does not end within %u bytes before its "
                  "signature's certificate table", (unsigned long long)self->Sums.FirstDataLength,
                  (unsigned)MaxSigningPadding);
    return SelfBroken;
  }
  if (first == FirstPiecePadding) {
    *why = "corrupted: bytes other than the signing tool's zeros between piece 1's data and its signature";
    return SelfBroken;
  }
  return SelfLoaded;
}

bool LoadPieceFile(const std::string &path, PayloadHeader *header, uint32_t *number, std::string *why) {
  FileDescriptor file(OpenRead(path));
  if (!file.Valid()) {
    *why = "cannot open: " + LastErrorText();
    return false;
  }
  int fd = file.Get();
  uint64_t size = 0;
  HeaderResult result = HeaderCorrupted;
  if (FileSize(fd, &size)) result = ReadSelfHeader(ByteReaderFromFd(&fd), header);
  file.Reset();
  *number = header->PieceNumber;
  if (result == HeaderCorrupted) {
    *why = "neither a self-joining file nor a piece (no payload header)";
    return false;
  }
  if (result == HeaderBadName) {
    *why = Format("corrupted: the stored file name \"%s\" is not a plain file name in code page %u (another with "
                  "--codepage N)", ShownName(header->Name, NameCodePage).c_str(), NameCodePage);
    return false;
  }
  if (result == HeaderCutShort) {
    *why = "it is cut short inside its header";
    return false;
  }
  return true;
}

bool FindSelfForPiece(const std::string &piecePath, const PayloadHeader &header, SelfFile *self) {
  std::string dir = DirName(piecePath);
  for (const std::string &name : ListFolder(dir)) {
    if (name.size() < 4 || !EqualNoCase(name.substr(name.size() - 4), ".exe")) continue;
    std::string why;
    SelfFile candidate;
    if (LoadSelfFile(JoinPath(dir, name), &candidate, &why) == SelfLoaded && SameSet(candidate.Header, header)) {
      *self = candidate;
      return true;
    }
  }
  return false;
}

void ScanSet(const SelfFile &self, bool keepOpen, SetScan *scan) {
  scan->Pieces.clear();
  scan->Problems.clear();
  scan->Complete = false;
  scan->Unreadable = false;
  memset(&scan->Naming, 0, sizeof scan->Naming);
  // The names are formed as the stub forms them, on bytes of the code page,
  // and looked for decoded into this system's names. A self-joining file
  // whose name the code page cannot hold, or a stored name that does not
  // decode, leaves the bytes as they stand, read one by one.
  std::string selfName = BaseName(self.Path), selfStored, character, decoded;
  scan->NamesInCodePage = EncodeName(selfName, NameCodePage, &selfStored, &character) == Encoded &&
                          DecodeName(self.Header.Name, NameCodePage, &decoded);
  // A later piece named by the user under a renamed name, "<Name>.<n> (1).vrk",
  // says what was inserted: the pieces are looked for with it, then plainly.
  std::string pieceName = BaseName(self.NamedPiece), pieceStored;
  if (scan->NamesInCodePage) {
    DetectNamingScheme(selfStored.c_str(), self.Header.Name, &scan->Naming);
    if (self.NamedNumber > 1 && EncodeName(pieceName, NameCodePage, &pieceStored, &character) == Encoded &&
        FindInsertion(pieceStored.c_str(), self.Header.Name, self.NamedNumber, ".vrk", scan->Naming.Inserted))
      SettleRenamedSearch(&scan->Naming, self.Header.Name);
  } else {
    ReadLeadBytes(false);
    DetectNamingScheme(selfName.c_str(), self.Header.Name, &scan->Naming);
    if (self.NamedNumber > 1 &&
        FindInsertion(pieceName.c_str(), self.Header.Name, self.NamedNumber, ".vrk", scan->Naming.Inserted))
      SettleRenamedSearch(&scan->Naming, self.Header.Name);
    ReadLeadBytes(true);
  }

  // Piece 1 is the self-joining file's own tail.
  const PayloadHeader &h = self.Header;
  ToolRun run;
  run.Copying = false;
  run.KeepOpen = keepOpen;
  run.Hash = NULL;
  PieceState &first = run.Current;
  first.Number = 1;
  first.Path = self.Path;
  first.ReadError = 0;
  if (keepOpen && !(h.Kind != SizeBounded && h.PieceCount == 0)) {
    first.Fd.Reset(OpenRead(self.Path));
    if (!first.Fd.Valid() || !SeekTo(first.Fd.Get(), (uint64_t)self.PayloadOffset + HeaderLength(h))) {
      scan->Problems.push_back(Format("piece 1 (%s): cannot be read: %s", self.Path.c_str(), LastErrorText().c_str()));
      scan->Unreadable = true;
      return;
    }
  }
  // The tool finds the later pieces in the self-joining file's folder itself
  // (by name, then regardless of case): the engine forms the names alone.
  scan->Naming.Folder[0] = '\0';
  SetUpRun(&run, self, scan, &scan->Naming);
  scan->Complete = RunJoin(&run.Run, &first) == JoinDone;
}

int CopySet(const SelfFile &self, SetScan *scan, int out, Progress *bar, const std::string &target, bool verify) {
  ToolRun run;
  run.Copying = true;
  run.Out = out;
  run.Bar = bar;
  run.Target = &target;
  run.Copied = NULL;
  run.ReadTrouble = false;
  run.Hash = NULL;
  SetUpRun(&run, self, scan, &scan->Naming);
  run.Run.Sums = verify && self.HasSums ? &self.Sums : NULL;
  std::unique_ptr<BackgroundHash> hash;
  if (run.Run.Sums && HasFileDigest(self.Sums)) {
    hash.reset(new BackgroundHash(CopyBlockSize()));
    if (!hash->Valid()) {
      Error("cannot compute the SHA-256 that the set records (the system's library refused); join anyway with "
            "--no-verify");
      return ExitTrouble;
    }
    run.Hash = hash.get();
  }
  // A counted set of no pieces has no piece 1 to hand over.
  PieceState none;
  bool hasFirst = !scan->Pieces.empty() && scan->Pieces[0].Number == 1;
  if (RunJoin(&run.Run, hasFirst ? &scan->Pieces[0] : &none) == JoinDone) return ExitOk;
  return run.ReadTrouble ? ExitTrouble : ExitFailure;
}

void CloseSet(SetScan *scan) {
  for (PieceState &piece : scan->Pieces) piece.Fd.Reset();
}

// Resolves PATH (the self-joining file or one of its pieces) to the set's
// self-joining file. *pieceNumber is 1 for the self file.
bool OpenSetFrom(const std::string &path, SelfFile *self, uint32_t *pieceNumber, PayloadHeader *pieceHeader) {
  std::string why;
  *pieceNumber = 1;
  // Said before anything is read: a folder holds no header, and the read of
  // a FIFO would wait for a writer for ever.
  switch (KindOfPath(path)) {
    case PathFolder: Error("%s: is a directory", path.c_str()); return false;
    case PathOther: Error("%s: is not a regular file", path.c_str()); return false;
    default: break;
  }
  SelfLoad load = LoadSelfFile(path, self, &why);
  if (load == SelfLoaded) return true;
  if (load == SelfBroken) {
    Error("%s: %s", path.c_str(), why.c_str());
    return false;
  }
  uint32_t number = 0;
  if (!LoadPieceFile(path, pieceHeader, &number, &why)) {
    Error("%s: %s", path.c_str(), why.c_str());
    return false;
  }
  *pieceNumber = number;
  if (!FindSelfForPiece(path, *pieceHeader, self)) {
    Error("%s: piece %u of \"%s\", but no self-joining file of the same set lies beside it", path.c_str(),
          (unsigned)number, ShownName(pieceHeader->Name, NameCodePage).c_str());
    return false;
  }
  self->NamedPiece = path;
  self->NamedNumber = number;
  return true;
}

bool PieceDataSum(const SelfFile &self, const PieceState &piece, uint32_t *sum, uint32_t *fileSum,
                  Sha256Digest *digest, std::string *why) {
  uint64_t offset = HeaderLength(self.Header);
  if (piece.Number == 1) offset += self.PayloadOffset;
  FileDescriptor file(OpenRead(piece.Path));
  int fd = file.Get();
  bool ok = file.Valid() && SeekTo(fd, offset);
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t crc = 0;
  uint64_t left = piece.DataSize;
  while (ok && left) {
    size_t chunk = left < buffer.size() ? (size_t)left : buffer.size();
    errno = 0;
    ok = ReadUpTo(fd, buffer.data(), chunk) == chunk;
    crc = Crc32UpdateWide(crc, buffer.data(), chunk);
    if (digest) digest->Update(buffer.data(), chunk);
    left -= chunk;
  }
  if (fileSum) *fileSum = Crc32Combine(*fileSum, crc, piece.DataSize);
  if (!ok) *why = errno ? "cannot be read: " + LastErrorText() : std::string("shrank while it was read");
  *sum = crc;
  return ok;
}



int CutShortPiece(const SelfFile &self, const SetScan &scan, const std::vector<int> &sound, uint64_t *expected) {
  if (!self.HasSums || !SumsCoverEachPiece(self.Sums)) return -1;
  uint32_t count = self.Sums.PieceCount;
  int bad = -1;
  uint32_t seen = 0;
  uint64_t others = 0;
  for (size_t i = 0; i < scan.Pieces.size() && i < sound.size(); i++) {
    const PieceState &piece = scan.Pieces[i];
    if (piece.Number > count) continue;  // what a sized set looked for past its end
    if (piece.State != PieceState::Accepted || sound[i] < 0) return -1;
    seen++;
    if (sound[i] == 0) {
      if (bad >= 0) return -1;
      bad = (int)i;
    } else {
      others += piece.DataSize;
    }
  }
  uint64_t total = self.Header.TotalSize;
  if (bad < 0 || seen != count || others >= total || scan.Pieces[bad].DataSize >= total - others) return -1;
  *expected = total - others;
  return bad;
}

std::string CutShortText(const PieceState &piece, uint64_t expected) {
  return Format("cut short (truncated): it holds %llu of the %s of data it should; fetch a whole copy of it",
                (unsigned long long)piece.DataSize, CountOf(expected, "byte", "bytes").c_str());
}

std::string FindCutShort(const SelfFile &self, const SetScan &scan) {
  if (!self.HasSums || !SumsCoverEachPiece(self.Sums)) return "";
  std::vector<int> sound(scan.Pieces.size(), -1);
  for (size_t i = 0; i < scan.Pieces.size(); i++) {
    const PieceState &piece = scan.Pieces[i];
    uint32_t sum = 0;
    std::string why;
    if (piece.State != PieceState::Accepted || !HasPieceSum(self.Sums, piece.Number)) continue;
    if (!PieceDataSum(self, piece, &sum, NULL, NULL, &why)) return "";
    sound[i] = PieceSumDamaged(self.Sums, piece.Number, sum) ? 0 : 1;
  }
  uint64_t expected = 0;
  int cut = CutShortPiece(self, scan, sound, &expected);
  if (cut < 0) return "";
  const PieceState &piece = scan.Pieces[cut];
  return Format("piece %u (%s): %s", (unsigned)piece.Number, piece.Path.c_str(), CutShortText(piece, expected).c_str());
}
