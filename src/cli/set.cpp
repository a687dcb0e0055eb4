// Finding a split set's pieces and checking them, for `info` and `join`.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "codepage.h"
#include "crc32_wide.h"
#include "fileio.h"
#include "pe_resource.h"

const char *KindName(HeaderKind kind) { return kind == Counted ? "counted" : "sized"; }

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
// itself is ReadPieceHeader's alone.
std::string RejectionReason(const std::string &path, const PayloadHeader &self, uint32_t number) {
  PayloadHeader h;
  uint8_t written = 0;
  std::string why;
  if (!LoadPieceFile(path, &h, &written, &why)) return why;
  if (h.Kind != self.Kind) return Format("it is a piece of the %s kind, not %s", KindName(h.Kind), KindName(self.Kind));
  if (strcmp(h.Name, self.Name) != 0) return Format("it belongs to \"%s\"", ShownName(h.Name, NameCodePage).c_str());
  if (written != number) return Format("it is piece %u", (unsigned)written);
  if (h.TotalSize != self.TotalSize) return Format("it records a total of %u bytes, not %u", (unsigned)h.TotalSize, (unsigned)self.TotalSize);
  if (h.PieceCount != self.PieceCount) return Format("it records %u pieces, not %u", (unsigned)h.PieceCount, (unsigned)self.PieceCount);
  return "its header does not match";
}

void CheckPiece(const SelfFile &self, const SetScan &scan, uint32_t number, bool keepOpen, PieceState *piece) {
  piece->Number = number;
  piece->Fd.Reset();
  piece->DataSize = 0;
  char name[PathCapacity];
  std::string dir = DirName(self.Path);
  if (!FormatPieceFileName(scan.Naming, number, name)) {
    piece->State = PieceState::Unformable;
    piece->Why = "its name cannot be formed within 259 characters";
    return;
  }
  std::string local = name;
  if (scan.NamesInCodePage && !DecodeName(name, NameCodePage, &local)) {
    piece->State = PieceState::Unformable;
    piece->Why = Format("its name \"%s\" does not read in code page %u", ShownName(name, NameCodePage).c_str(),
                        NameCodePage);
    return;
  }
  piece->Path = JoinPath(dir, local);
  FileDescriptor fd(OpenRead(piece->Path));
  int openError = errno;
  if (!fd.Valid() && openError == ENOENT) {
    std::string other = FindIgnoringCase(dir, local);
    if (!other.empty()) {
      piece->Path = other;
      fd.Reset(OpenRead(other));
      openError = errno;
    }
  }
  if (!fd.Valid()) {
    // The folder scan may have changed errno: the open's own error decides.
    piece->State = PieceState::Missing;
    piece->Why = openError == ENOENT ? "missing" : std::string("cannot be opened: ") + strerror(openError);
    return;
  }
  uint64_t size = 0;
  uint32_t headerLength = HeaderLength(self.Header);
  int raw = fd.Get();
  bool accepted = FileSize(raw, &size) && ReadPieceHeader(ByteReaderFromFd(&raw), self.Header, number);
  if (accepted && size < headerLength) {
    // Zero-filled fields can match; a file shorter than its header is still no piece.
    piece->State = PieceState::Rejected;
    piece->Why = "it is cut short inside its header";
    return;
  }
  if (!accepted) {
    fd.Reset();
    piece->State = PieceState::Rejected;
    piece->Why = "header not accepted: " + RejectionReason(piece->Path, self.Header, number);
    return;
  }
  piece->State = PieceState::Accepted;
  piece->DataSize = size - headerLength;
  if (keepOpen) piece->Fd = std::move(fd);
}

}  // namespace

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
  if (pe != PeOk) {
    *why = pe == PeBadResources ? Format("corrupted stub: %s", PeResultText(pe)) : "corrupted stub: bad \"EXECSIZE\" resource";
    return SelfBroken;
  }
  self->PayloadOffset = offset;
  // The checksum record: a stub of another program may lack it, or have it unstamped.
  self->HasSums = false;
  PeResourceLocation sums;
  if (PeFindRcData(PeSourceFromFd(&fd), "PieceSums", &sums) == PeOk && sums.Size >= PieceSumsSize) {
    uint8_t record[PieceSumsSize];
    self->HasSums = SeekTo(fd, sums.FileOffset) && ReadUpTo(fd, record, sizeof record) == sizeof record &&
                    ReadPieceSums(record, sizeof record, &self->Sums);
  }
  HeaderResult result = HeaderCorrupted;
  if (offset <= self->Size && SeekTo(fd, offset)) result = ReadSelfHeader(ByteReaderFromFd(&fd), &self->Header);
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
  if (self->Size < (uint64_t)offset + HeaderLength(self->Header)) {
    *why = "corrupted: the payload header is cut short";
    return SelfBroken;
  }
  return SelfLoaded;
}

bool LoadPieceFile(const std::string &path, PayloadHeader *header, uint8_t *number, std::string *why) {
  FileDescriptor file(OpenRead(path));
  if (!file.Valid()) {
    *why = "cannot open: " + LastErrorText();
    return false;
  }
  int fd = file.Get();
  uint64_t size = 0;
  HeaderResult result = HeaderCorrupted;
  uint8_t prefix[5] = {0, 0, 0, 0, 0};
  if (FileSize(fd, &size)) {
    result = ReadSelfHeader(ByteReaderFromFd(&fd), header);
    if (SeekTo(fd, 0)) ReadUpTo(fd, prefix, 5);
  }
  file.Reset();
  *number = prefix[4];
  if (result == HeaderCorrupted) {
    *why = "neither a self-joining file nor a piece (no payload header)";
    return false;
  }
  if (result == HeaderBadName) {
    *why = Format("corrupted: the stored file name \"%s\" is not a plain file name in code page %u (another with "
                  "--codepage N)", ShownName(header->Name, NameCodePage).c_str(), NameCodePage);
    return false;
  }
  if (size < HeaderLength(*header)) {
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
  memset(&scan->Naming, 0, sizeof scan->Naming);
  // The names are formed as the stub forms them, on bytes of the code page,
  // and looked for decoded into this system's names. A self-joining file
  // whose name the code page cannot hold, or a stored name that does not
  // decode, leaves the bytes as they stand, read one by one.
  std::string selfName = BaseName(self.Path), selfStored, character, decoded;
  scan->NamesInCodePage = EncodeName(selfName, NameCodePage, &selfStored, &character) == Encoded &&
                          DecodeName(self.Header.Name, NameCodePage, &decoded);
  if (scan->NamesInCodePage) {
    DetectNamingScheme(selfStored.c_str(), self.Header.Name, &scan->Naming);
  } else {
    ReadLeadBytes(false);
    DetectNamingScheme(selfName.c_str(), self.Header.Name, &scan->Naming);
    ReadLeadBytes(true);
  }

  const PayloadHeader &h = self.Header;
  uint32_t headerLength = HeaderLength(h);
  uint64_t total = 0;
  // Piece 1 is the self-joining file's own tail.
  PieceState first;
  first.Number = 1;
  first.Path = self.Path;
  first.State = PieceState::Accepted;
  first.DataSize = self.Size - self.PayloadOffset - headerLength;
  bool countedEmpty = h.Kind == Counted && h.PieceCount == 0;
  if (!countedEmpty) {
    if (keepOpen) {
      first.Fd.Reset(OpenRead(self.Path));
      if (!first.Fd.Valid() || !SeekTo(first.Fd.Get(), (uint64_t)self.PayloadOffset + headerLength)) {
        scan->Problems.push_back(Format("piece 1 (%s): cannot be read: %s", self.Path.c_str(), LastErrorText().c_str()));
        return;
      }
    }
    total = first.DataSize;
    scan->Pieces.push_back(std::move(first));
  }

  if (h.Kind == Counted) {
    for (uint32_t n = 2; n <= h.PieceCount; n++) {
      PieceState piece;
      CheckPiece(self, *scan, n, keepOpen, &piece);
      if (piece.State != PieceState::Accepted) {
        scan->Problems.push_back(Format("piece %u (%s): %s", (unsigned)n, piece.Path.c_str(), piece.Why.c_str()));
      } else {
        total += piece.DataSize;
      }
      scan->Pieces.push_back(std::move(piece));
    }
    if (scan->Problems.empty() && total != h.TotalSize)
      scan->Problems.push_back(Format("the pieces hold %llu bytes in all, but the header records %u",
                                      (unsigned long long)total, (unsigned)h.TotalSize));
  } else {
    // Pieces follow one another until their data adds up to the recorded size.
    for (uint32_t n = 2; total < h.TotalSize; n++) {
      if (n > 255) {
        scan->Problems.push_back(Format("255 pieces hold only %llu of the %u bytes recorded", (unsigned long long)total,
                                        (unsigned)h.TotalSize));
        break;
      }
      PieceState piece;
      CheckPiece(self, *scan, n, keepOpen, &piece);
      bool accepted = piece.State == PieceState::Accepted;
      if (!accepted)
        scan->Problems.push_back(Format("piece %u (%s): %s", (unsigned)n, piece.Path.c_str(), piece.Why.c_str()));
      else
        total += piece.DataSize;
      scan->Pieces.push_back(std::move(piece));
      if (!accepted) break;
    }
    if (scan->Problems.empty() && total != h.TotalSize)
      scan->Problems.push_back(Format("pieces 1 to %u hold %llu bytes, more than the %u recorded",
                                      (unsigned)scan->Pieces.size(), (unsigned long long)total, (unsigned)h.TotalSize));
  }
  scan->Complete = scan->Problems.empty();
}

void CloseSet(SetScan *scan) {
  for (PieceState &piece : scan->Pieces) piece.Fd.Reset();
}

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
          (unsigned)number, ShownName(pieceHeader->Name, NameCodePage).c_str());
    return false;
  }
  return true;
}

bool PieceDataSum(const SelfFile &self, const PieceState &piece, uint32_t *sum, uint32_t *fileSum, std::string *why) {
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
    left -= chunk;
  }
  if (fileSum) *fileSum = Crc32Combine(*fileSum, crc, piece.DataSize);
  if (!ok) *why = errno ? "cannot be read: " + LastErrorText() : std::string("shrank while it was read");
  *sum = crc;
  return ok;
}

bool SumsCoverEachPiece(const SelfFile &self) {
  return self.HasSums && self.Sums.PieceCount <= PieceSumsMaxPieces;
}

bool PieceSumMatches(const SelfFile &self, uint32_t number, uint32_t sum) {
  return HasPieceSum(self.Sums, number) && self.Sums.PieceSum[number - 1] == sum;
}
