// The split: writes the self-joining file (stub image, header, piece 1's
// data) and the piece files. See split_core.h.
#include "split_core.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "ansi_text.h"
#include "cli.h"
#include "codepage.h"
#include "crc32_wide.h"
#include "digest.h"
#include "fileio.h"
#include "output.h"

namespace {

// The most pieces split writes: the large kind could count 2^32 - 1, but a
// set of a million files is far past any set that anyone hands over, and
// the plan of every piece is held in memory before the first byte.
const uint64_t MaxPieces = 1000000;

// The byte counts are also in the help text and the manual page (manual.txt).
const SizePreset Presets[] = {
    {"1.2M", 1228800},           // floppies
    {"1.44M", 1457664},
    {"2.88M", 2949120},
    {"mail", 18000000},          // base64 with 76-character lines and CRLF: about 24.6 MB, under a 25 MB limit
    {"cd", 734003200},           // 700 MiB, what a 700 MB CD-R holds with its file system
    {"dvd", 4690000000ull},      // a 4.7 GB DVD (4,700,372,992 bytes) less room for its file system
    {"fat32", 4294967295ull},    // the largest file FAT32 holds
};

// An 8.3-style base for the short scheme: the name's stem in capitals, kept
// to characters that short names allow, at most 6 so that "~1" fits in 8.
std::string ShortBase(const std::string &name) {
  std::string stem = name;
  const char *dot = FindLastAnsiChar(name.c_str(), '.');
  if (dot && dot > name.c_str()) stem = name.substr(0, (size_t)(dot - name.c_str()));
  std::string base;
  for (const char *p = stem.c_str(); *p; p = NextAnsiChar(p)) {
    char c = *p;
    if (base.size() == 6) break;
    if (NextAnsiChar(p) - p > 1) continue;  // a double-byte character
    if (c >= 'a' && c <= 'z') base += (char)(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("!#$%&'()-@^_{}", c)) base += c;
  }
  return base.empty() ? std::string("FILE") : base;
}

// The Windows code pages that hold the whole name, as "1253, 936" ("" for none).
std::string CodePagesHolding(const std::string &name) {
  static const unsigned candidates[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950};
  std::string list;
  for (unsigned codePage : candidates) {
    std::string stored, character;
    if (CodePageAvailable(codePage) && EncodeName(name, codePage, &stored, &character) == Encoded)
      list += Format("%s%u", list.empty() ? "" : ", ", codePage);
  }
  return list;
}

// --force over an earlier, larger set of the same stored name: its pieces
// past this set's last, named by the same scheme, each only when its header
// says it is that piece of a set of that name.
std::vector<std::string> EarlierPieces(const PieceNaming &naming, const PayloadHeader &header, uint32_t count,
                                       const std::string &folder, const std::string &file) {
  std::vector<std::string> found;
  // Up to 255 each name is looked for; past that (a large set), until the first that is not there.
  for (uint32_t n = count + 1; n <= ClassicPieceLimit || n == count + found.size() + 1; n++) {
    char name[PathCapacity];
    std::string local;
    if (!FormatPieceFileName(naming, n, name) || !DecodeName(name, NameCodePage, &local)) continue;
    std::string path = JoinPath(folder, local);
    PayloadHeader earlier;
    uint32_t number = 0;
    std::string why;
    if (KindOfPath(path) != PathFile || !LoadPieceFile(path, &earlier, &number, &why)) continue;
    if (number == n && strcmp(earlier.Name, header.Name) == 0 && !SameFile(path, file)) found.push_back(path);
  }
  return found;
}

struct Piece {
  std::string Final;
  uint64_t DataSize;
  OutputFile Output;
};

SplitProblem Problem(SplitProblemKind kind, const std::string &text) {
  SplitProblem p;
  p.Kind = kind;
  p.Text = text;
  return p;
}

// Why a copy from source to target stopped, as ReportCopyFailure says it.
SplitProblem CopyProblem(CopyResult result, const std::string &source, const std::string &target) {
  SplitProblem p;
  switch (result) {
    case CopyOk: break;
    case CopyWriteError:
      p = Problem(SplitWriteFailed, Format("%s: cannot write: %s", target.c_str(), LastErrorText().c_str()));
      p.Path = target;
      p.Detail = LastErrorText();
      break;
    case CopyReadError:
      p = Problem(SplitReadFailed, Format("%s: cannot read: %s", source.c_str(), LastErrorText().c_str()));
      p.Path = source;
      p.Detail = LastErrorText();
      break;
    case CopyShortSource:
      p = Problem(SplitShrank, Format("%s: the file shrank while it was read", source.c_str()));
      p.Path = source;
      break;
    case CopyInterrupted: p = Problem(SplitCancelled, "interrupted"); break;
  }
  return p;
}

// An output file's failure, already said on stderr by OutputFile.
SplitProblem OutputProblem(const OutputFile &output) {
  SplitProblem p;
  p.Said = true;
  p.Detail = output.FailureDetail();
  switch (output.LastFailure()) {
    case OutputFile::CreateFailed:
      p.Kind = SplitCannotCreate;
      p.Path = FolderOrCurrent(DirName(output.Target()));
      break;
    case OutputFile::TargetExists:
      p.Kind = SplitTargetExists;
      p.Path = output.Target();
      break;
    case OutputFile::InterruptedFailure: p.Kind = SplitCancelled; break;
    default:
      p.Kind = SplitWriteFailed;
      p.Path = output.Target();
      break;
  }
  return p;
}

}  // namespace

struct SplitPlan {
  std::string File;
  uint64_t FileSize;
  std::vector<uint8_t> Stub;
  PayloadHeader Header;
  std::string Folder;
  bool Replace;
  bool ProgressBar;
  std::vector<std::unique_ptr<Piece>> Pieces;
  std::vector<std::string> Paths;
  std::vector<std::string> Earlier;
  // The stub copy's checksum record, stamped once every piece is written.
  bool Stamp;
  PeResourceLocation Record;
  uint32_t ChecksumOffset;
};

void SplitPlanDeleter::operator()(SplitPlan *plan) const { delete plan; }

const char DefaultSplitSize[] = "1.44M";

const SizePreset *SplitPresets(size_t *count) {
  *count = sizeof Presets / sizeof Presets[0];
  return Presets;
}

uint64_t MaxSplitPieces() { return MaxPieces; }

// A size: plain bytes, with a fraction or not (1.5M); k, M, G, T or KiB,
// MiB, GiB, TiB for powers of 1024, kB, KB, MB, GB, TB for powers of 1000
// (as split and df read them), B for bytes; or a preset's name. Fractions
// of a byte are dropped; 0 is no size.
bool ParseSize(const std::string &text, uint64_t *size) {
  for (const SizePreset &preset : Presets) {
    if (strcasecmp(text.c_str(), preset.Name) == 0) {
      *size = preset.Bytes;
      return true;
    }
  }
  size_t i = 0;
  uint64_t whole = 0, fraction = 0, scale = 1;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (whole > (UINT64_MAX - 9) / 10) return false;
    whole = whole * 10 + (uint64_t)(text[i++] - '0');
  }
  bool digits = i > 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    // Six decimals at most, so that fraction * unit stays within 64 bits.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (scale == 1000000) return false;
      fraction = fraction * 10 + (uint64_t)(text[i++] - '0');
      scale *= 10;
      digits = true;
    }
  }
  if (!digits) return false;
  static const struct {
    const char *Suffix;
    uint64_t Unit;
  } units[] = {{"", 1},
               {"B", 1},
               {"k", 1ull << 10},
               {"K", 1ull << 10},
               {"KiB", 1ull << 10},
               {"M", 1ull << 20},
               {"m", 1ull << 20},
               {"MiB", 1ull << 20},
               {"G", 1ull << 30},
               {"g", 1ull << 30},
               {"GiB", 1ull << 30},
               {"T", 1ull << 40},
               {"TiB", 1ull << 40},
               {"kB", 1000},
               {"KB", 1000},
               {"MB", 1000000},
               {"GB", 1000000000},
               {"TB", 1000000000000ull}};
  std::string suffix = text.substr(i);
  uint64_t unit = 0;
  for (const auto &u : units)
    if (suffix == u.Suffix) unit = u.Unit;
  if (!unit) return false;
  if (whole > UINT64_MAX / unit) return false;
  uint64_t bytes = whole * unit, part = fraction * unit / scale;
  if (bytes > UINT64_MAX - part) return false;
  *size = bytes + part;
  return *size > 0;
}

SplitProblem CheckStoredName(const std::string &name, unsigned codePage, std::string *stored, const char *subject) {
  if (codePage && codePage != NameCodePage && CodePageAvailable(codePage)) {
    NameCodePage = codePage;
    ReadLeadBytes(true);
  }
  SplitProblem p;
  p.Name = name;
  p.CodePage = codePage;
  std::string character;
  switch (EncodeName(name, codePage, stored, &character)) {
    case Encoded: break;
    case NotUtf8:
      p.Kind = SplitNameNotUtf8;
      p.Text = Format("%s is not valid UTF-8; give the name to store with --name NAME", subject);
      return p;
    case Unrepresentable: {
      // --codepage is offered only when some code page holds the whole name.
      p.Kind = SplitNameCharacter;
      p.Character = character;
      p.Holders = CodePagesHolding(name);
      if (p.Holders.empty())
        p.Text = Format("%s holds \"%s\" (%s), which code page %u cannot represent, and no Windows code page holds "
                        "the whole name; store another name with --name NAME",
                        subject, character.c_str(), CodePointText(character).c_str(), codePage);
      else
        p.Text = Format("%s holds \"%s\" (%s), which code page %u cannot represent; choose the code page of the "
                        "recipients' Windows with --codepage N (the name fits in %s), or store another name with "
                        "--name NAME",
                        subject, character.c_str(), CodePointText(character).c_str(), codePage, p.Holders.c_str());
      return p;
    }
  }
  if (stored->size() > 255) {
    p.Kind = SplitNameLong;
    p.Number = stored->size();
    p.Text = Format("%s takes %u bytes in code page %u, more than the 255 the header holds", subject,
                    (unsigned)stored->size(), codePage);
    return p;
  }
  if (!IsPlainFileName(stored->c_str())) {
    p.Kind = SplitNameSeparator;
    p.Text = Format("%s in code page %u holds '\\', '/' or ':', or is \".\" or \"..\", which the joining stub refuses",
                    subject, codePage);
    return p;
  }
  // The stub creates the file under this name on the recipient's Windows.
  const char *why = NULL;
  if (IsWindowsDeviceName(stored->c_str())) {
    p.Kind = SplitNameDevice;
    why = "it names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$ or CONOUT$), with or without an extension";
  } else if (HasCharacterWindowsRefuses(stored->c_str())) {
    p.Kind = SplitNameForbidden;
    why = "it holds one of < > : \" / \\ | ? * or a control character";
  } else if (!IsWindowsFileName(stored->c_str())) {
    p.Kind = SplitNameEnding;
    why = "it ends in a space or a dot, which Windows drops";
  }
  if (why)
    p.Text = Format("Windows cannot create \"%s\" as a file: %s; store another name with --name NAME", name.c_str(), why);
  return p;
}

SplitPlanPtr PlanSplit(const SplitRequest &request, SplitProblem *problem) {
  *problem = SplitProblem();
  SplitPlanPtr plan(new SplitPlan);
  const std::string &file = request.File;
  plan->File = file;
  plan->Stub = request.Stub;
  plan->Folder = request.Folder;
  plan->Replace = request.Replace;
  plan->ProgressBar = request.ProgressBar;
  if (request.CodePage) {
    NameCodePage = request.CodePage;
    ReadLeadBytes(true);
  }
  const std::vector<uint8_t> &stub = plan->Stub;

  // The file and what the format can hold of it.
  PathKind fileKind = KindOfPath(file);
  if (fileKind != PathFile) {
    *problem = Problem(fileKind == PathMissing ? SplitNoFile : SplitNotRegularFile,
                       Format("%s: %s", file.c_str(), fileKind == PathMissing ? "no such file" : "not a regular file"));
    problem->Path = file;
    return NULL;
  }
  FileDescriptor in(OpenRead(file));
  uint64_t fileSize = 0;
  if (!in.Valid() || !FileSize(in.Get(), &fileSize)) {
    *problem = Problem(SplitCannotOpen, Format("%s: cannot open: %s", file.c_str(), LastErrorText().c_str()));
    problem->Path = file;
    problem->Detail = LastErrorText();
    return NULL;
  }
  in.Reset();
  plan->FileSize = fileSize;
  // The header holds the name as the recipient's Windows reads it: bytes of
  // its ANSI code page.
  std::string stored;
  SplitProblem refusal = request.HasName ? CheckStoredName(request.Name, NameCodePage, &stored, "the name")
                                         : CheckStoredName(BaseName(file), NameCodePage, &stored, "its name");
  if (refusal.Kind != SplitNoProblem) {
    *problem = refusal;
    problem->Detail = refusal.Text;
    problem->Path = file;
    problem->Text = Format("%s: cannot split: %s", file.c_str(), refusal.Text.c_str());
    return NULL;
  }

  // No kind asked for: the classic counted kind whenever it holds the set, else the large kind.
  bool kindGiven = !request.Kind.empty();
  HeaderKind kind = request.Kind == "large" ? Large : request.Kind == "sized" ? SizeBounded : Counted;
  PayloadHeader &header = plan->Header;
  memset(&header, 0, sizeof header);
  header.NameLength = (uint8_t)stored.size();
  memcpy(header.Name, stored.c_str(), stored.size());
  header.TotalSize = fileSize;

  // How the data falls into pieces: planned in the kind asked for, or in
  // the counted kind and, when that cannot hold the set, again in the large
  // kind (whose longer headers can change the count).
  std::vector<uint64_t> sizes;
  uint64_t count = 0;
  for (;;) {
    header.Kind = kind;
    uint32_t headerLength = HeaderLength(header);
    if (request.Pieces) {
      count = request.Pieces;
    } else {
      uint64_t overhead = stub.size() + headerLength;
      if (request.PieceSize < overhead) {
        *problem = Problem(SplitTooSmall,
                           Format("--size %s is too small: the self-joining file needs %llu bytes for the stub and its "
                                  "header", request.SizeText.c_str(), (unsigned long long)overhead));
        problem->Number = overhead;
        return NULL;
      }
      uint64_t first = request.PieceSize - overhead;
      uint64_t rest = fileSize - (first < fileSize ? first : fileSize);
      uint64_t per = request.PieceSize - headerLength;  // headerLength < overhead <= PieceSize
      count = 1 + rest / per + (rest % per ? 1 : 0);
    }
    if (kind != Large && !FitsClassic(fileSize, count)) {
      if (!kindGiven) {
        kind = Large;
        continue;
      }
      *problem = Problem(fileSize > ClassicSizeLimit ? SplitFileTooLarge : SplitTooManyPieces,
                         Format("%s: the %s kind holds files below 4 GiB in at most 255 pieces, and this set would be "
                                "%llu bytes in %llu pieces; give --kind large, or leave --kind out%s", file.c_str(),
                                KindName(kind), (unsigned long long)fileSize, (unsigned long long)count,
                                fileSize <= ClassicSizeLimit ? " (or a larger --size)" : ""));
      problem->Path = file;
      problem->Number = count;
      problem->Limit = ClassicPieceLimit;
      return NULL;
    }
    break;
  }
  if (count > MaxPieces) {
    *problem = Problem(SplitTooManyPieces,
                       Format("%s: %s--size %s would make %llu pieces; split writes at most %llu (give a larger --size, "
                              "or --pieces)", file.c_str(), request.DefaultSize ? "the default " : "",
                              request.SizeText.c_str(), (unsigned long long)count, (unsigned long long)MaxPieces));
    problem->Number = count;
    problem->Limit = MaxPieces;
    return NULL;
  }
  uint32_t headerLength = HeaderLength(header);
  if (request.Pieces) {
    uint32_t wantedPieces = (uint32_t)request.Pieces;
    if (kind == SizeBounded && wantedPieces > 1 && fileSize < wantedPieces) {
      *problem = Problem(SplitTooFewBytes,
                         Format("%s: %llu bytes cannot fill %u pieces, and the sized kind cannot end with empty pieces",
                                file.c_str(), (unsigned long long)fileSize, (unsigned)wantedPieces));
      return NULL;
    }
    for (uint32_t i = 0; i < wantedPieces; i++) sizes.push_back(fileSize / wantedPieces + (i < fileSize % wantedPieces ? 1 : 0));
  } else {
    uint64_t first = request.PieceSize - stub.size() - headerLength;
    if (first > fileSize) first = fileSize;
    sizes.push_back(first);
    uint64_t rest = fileSize - first;
    uint64_t per = request.PieceSize - headerLength;
    while (rest) {
      uint64_t piece = rest < per ? rest : per;
      sizes.push_back(piece);
      rest -= piece;
    }
  }
  header.PieceCount = kind == SizeBounded ? 0 : (uint32_t)sizes.size();

  // Names, made and checked by the same rules that the stub follows, on the
  // stored bytes; the files get them decoded into this system's names, which
  // are the names they have once copied to the recipient's Windows.
  std::string selfName = request.Scheme == SchemeLong ? stored + ".1.exe" : ShortBase(stored) + "~1.EXE";
  PieceNaming naming;
  memset(&naming, 0, sizeof naming);
  DetectNamingScheme(selfName.c_str(), header.Name, &naming);
  std::vector<std::unique_ptr<Piece>> &pieces = plan->Pieces;
  for (uint32_t n = 1; n <= sizes.size(); n++) {
    char pieceName[PathCapacity];
    std::string storedName = selfName, localName;
    if (n > 1) {
      if (!FormatPieceFileName(naming, n, pieceName)) storedName.clear();
      else storedName = pieceName;
    }
    if (storedName.empty() || storedName.size() > 255) {
      *problem = Problem(SplitNamesTooLong,
                         Format("%s: the piece names would be too long; try --scheme short, or store a shorter name "
                                "with --name NAME", file.c_str()));
      problem->Detail = "more than 255 bytes";
      return NULL;
    }
    if (!DecodeName(storedName, NameCodePage, &localName)) {
      *problem = Problem(SplitPieceNameUnreadable, Format("%s: the piece name \"%s\" does not read back in code page %u",
                                                          file.c_str(), ShownName(storedName, NameCodePage).c_str(),
                                                          NameCodePage));
      return NULL;
    }
    std::unique_ptr<Piece> piece(new Piece);
    piece->Final = JoinPath(plan->Folder, localName);
    piece->DataSize = sizes[n - 1];
    plan->Paths.push_back(piece->Final);
    pieces.push_back(std::move(piece));
  }
  // Names the file system cannot take fail late and strangely (a stat
  // that fails is no "regular file", a rename after every byte is copied):
  // their length is checked first.
  for (const auto &piece : pieces) {
    std::string why = PathLengthProblem(piece->Final);
    if (!why.empty()) {
      *problem = Problem(SplitNamesTooLong,
                         Format("%s: cannot split: the piece %s: %s; give shorter names with --scheme short, or store "
                                "a shorter name with --name NAME", file.c_str(), piece->Final.c_str(), why.c_str()));
      problem->Path = piece->Final;
      problem->Detail = why;
      return NULL;
    }
  }
  for (const auto &piece : pieces) {
    PathKind kind = KindOfPath(piece->Final);
    if (kind != PathMissing && kind != PathFile) {
      *problem = Problem(SplitTargetNotFile, Format("%s: exists and is not a regular file", piece->Final.c_str()));
      problem->Path = piece->Final;
      return NULL;
    }
    if (kind == PathFile && !request.Replace) {
      *problem = Problem(SplitTargetExists, Format("%s: already exists (use --force to replace it)", piece->Final.c_str()));
      problem->Path = piece->Final;
      return NULL;
    }
    if (kind == PathFile && SameFile(piece->Final, file)) {
      *problem = Problem(SplitTargetIsSource, Format("%s: is the file being split", piece->Final.c_str()));
      problem->Path = piece->Final;
      return NULL;
    }
  }
  if (request.Replace) plan->Earlier = EarlierPieces(naming, header, (uint32_t)pieces.size(), plan->Folder, file);

  // The room the whole set takes, before the first byte: not a full disk
  // found at piece 5. Replaced files free theirs only at the end.
  uint64_t room = 0, unit = 1, needed = 0;
  if (FreeSpace(plan->Folder, &room, &unit)) {
    for (uint32_t n = 1; n <= pieces.size(); n++) {
      uint64_t size = (n == 1 ? stub.size() : 0) + headerLength + pieces[n - 1]->DataSize;
      needed += (size + unit - 1) / unit * unit;
    }
    if (needed > room) {
      *problem = Problem(SplitNoRoom, Format("%s: not enough room for the set: it takes %llu bytes, and %s has %llu free",
                                             file.c_str(), (unsigned long long)needed,
                                             FolderOrCurrent(plan->Folder).c_str(), (unsigned long long)room));
      problem->Path = FolderOrCurrent(plan->Folder);
      problem->Number = needed;
      problem->Limit = room;
      return NULL;
    }
  }

  // A stub of another program may not have the checksum record: the set
  // then joins unchecked.
  PeMemory stubMemory = {stub.data(), stub.size()};
  plan->ChecksumOffset = 0;
  plan->Stamp = PeFindRcData(PeSourceFromMemory(&stubMemory), "PieceSums", &plan->Record) == PeOk &&
                plan->Record.Size >= PieceSumsSize &&
                PeFindChecksumField(PeSourceFromMemory(&stubMemory), &plan->ChecksumOffset) == PeOk &&
                (plan->ChecksumOffset + 4 <= plan->Record.FileOffset ||
                 plan->Record.FileOffset + (plan->Record.Size < PieceSumsV2Size ? PieceSumsSize : PieceSumsV2Size) <=
                     plan->ChecksumOffset);
  return plan;
}

uint64_t PlanPieceCount(const SplitPlan &plan) { return plan.Pieces.size(); }
const std::vector<std::string> &PlanPaths(const SplitPlan &plan) { return plan.Paths; }
uint64_t PlanFileSize(const SplitPlan &plan) { return plan.FileSize; }
bool PlanCarriesSums(const SplitPlan &plan) { return plan.Stamp; }
const std::vector<std::string> &PlanRemovals(const SplitPlan &plan) { return plan.Earlier; }
std::vector<std::string> PlanReplaced(const SplitPlan &plan) {
  std::vector<std::string> replaced;
  for (const std::string &path : plan.Paths)
    if (KindOfPath(path) == PathFile) replaced.push_back(path);
  return replaced;
}

namespace {

struct ObserverBridge {
  SplitObserver *Observer;
};

void Advanced(void *context, uint64_t done, uint64_t total) {
  ((ObserverBridge *)context)->Observer->Advance(done, total);
}

bool Stopped(void *context) { return ((ObserverBridge *)context)->Observer->Cancelled(); }

}  // namespace

bool WriteSplit(SplitPlan *plan, SplitObserver *observer, SplitProblem *problem, std::vector<std::string> *removed) {
  *problem = SplitProblem();
  removed->clear();
  std::vector<std::unique_ptr<Piece>> &pieces = plan->Pieces;
  std::vector<uint8_t> &stub = plan->Stub;
  const std::string &file = plan->File;
  PayloadHeader &header = plan->Header;

  FileDescriptor in(OpenRead(file));
  if (!in.Valid()) {
    *problem = Problem(SplitCannotOpen, Format("%s: cannot open: %s", file.c_str(), LastErrorText().c_str()));
    problem->Path = file;
    problem->Detail = LastErrorText();
    return false;
  }

  // The folder to write into, made when missing (and taken away again when
  // the split fails).
  std::vector<std::string> madeFolders;
  if (!plan->Folder.empty() && !MakeFolders(plan->Folder, &madeFolders)) {
    *problem = Problem(SplitCannotMakeFolder,
                       Format("%s: cannot create the folder: %s", plan->Folder.c_str(), LastErrorText().c_str()));
    problem->Path = plan->Folder;
    problem->Detail = LastErrorText();
    for (size_t i = madeFolders.size(); i-- > 0;) RemoveFolder(madeFolders[i]);
    return false;
  }

  PieceSums sums;
  memset(&sums, 0, sizeof sums);
  sums.PieceCount = (uint32_t)pieces.size();
  // Version 2 (piece 1's length, so that a signed set still joins, and the
  // whole file's SHA-256, which a signature on piece 1 then vouches for)
  // where the stub's record has room for it: a stub that has room reads it.
  // An older stub reads only version 1, and so does a set whose SHA-256
  // the system's library would not compute.
  std::unique_ptr<BackgroundHash> hash;
  if (plan->Stamp && plan->Record.Size >= PieceSumsV2Size) {
    hash.reset(new BackgroundHash(CopyBlockSize()));
    if (!hash->Valid()) hash.reset();
  }
  sums.Version = hash ? 2 : 1;
  sums.FirstDataLength = pieces.empty() ? 0 : pieces[0]->DataSize;

  // Every file goes to a temporary name first; all are renamed at the end.
  ObserverBridge bridge = {observer};
  Progress progress;
  ProgressStart(&progress, "splitting", plan->FileSize, plan->ProgressBar);
  if (observer) {
    progress.Hook = Advanced;
    progress.Stop = Stopped;
    progress.Context = &bridge;
  }
  bool ok = true;
  for (uint32_t n = 1; ok && n <= pieces.size(); n++) {
    Piece &piece = *pieces[n - 1];
    if (observer) observer->StartPiece(n, pieces.size(), piece.Final);
    if (!piece.Output.Create(piece.Final, n == 1 ? 0777 : 0666)) {
      *problem = OutputProblem(piece.Output);
      ok = false;
      break;
    }
    uint8_t bytes[MaxHeaderLength];
    uint32_t length = WriteHeader(header, n, bytes);
    int out = piece.Output.Fd();
    if (!Preallocate(out, (n == 1 ? stub.size() : 0) + length + piece.DataSize) ||
        !(n > 1 || WriteAll(out, stub.data(), stub.size())) || !WriteAll(out, bytes, length)) {
      *problem = CopyProblem(CopyWriteError, file, piece.Final);
      ok = false;
      break;
    }
    uint32_t pieceSum = 0;
    CopyResult result =
        CopyBytes(in.Get(), out, piece.DataSize, &progress, plan->Stamp ? &pieceSum : NULL, hash.get());
    // The whole file's value follows from the pieces' without a second pass.
    if (plan->Stamp) sums.FileSum = Crc32Combine(sums.FileSum, pieceSum, piece.DataSize);
    if (n <= PieceSumsMaxPieces) sums.PieceSum[n - 1] = pieceSum;
    if (result != CopyOk) {
      ProgressEnd(&progress);
      *problem = CopyProblem(result, file, piece.Final);
      ok = false;
      break;
    }
    if (n > 1 && !piece.Output.Close()) {  // the self-joining file stays open to be stamped
      *problem = OutputProblem(piece.Output);
      ok = false;
    }
  }
  ProgressEnd(&progress);
  in.Reset();
  if (ok) {
    Piece &self = *pieces[0];
    if (plan->Stamp) {
      if (hash) hash->Finish(sums.FileDigest);
      WritePieceSums(sums, &stub[plan->Record.FileOffset]);
      uint32_t sum = PeComputeChecksum(stub.data(), stub.size(), plan->ChecksumOffset);
      uint8_t bytes[4] = {(uint8_t)sum, (uint8_t)(sum >> 8), (uint8_t)(sum >> 16), (uint8_t)(sum >> 24)};
      memcpy(&stub[plan->ChecksumOffset], bytes, 4);
      if (!SeekTo(self.Output.Fd(), 0) || !WriteAll(self.Output.Fd(), stub.data(), stub.size())) {
        *problem = CopyProblem(CopyWriteError, file, self.Final);
        ok = false;
      }
    }
    if (ok && !self.Output.Close()) {
      *problem = OutputProblem(self.Output);
      ok = false;
    }
  }
  for (size_t i = 0; ok && i < pieces.size(); i++) {
    if (!pieces[i]->Output.Commit(plan->Replace)) {
      *problem = OutputProblem(pieces[i]->Output);
      ok = false;
    }
  }
  if (!ok) {
    pieces.clear();  // takes every written file away
    for (size_t i = madeFolders.size(); i-- > 0;) RemoveFolder(madeFolders[i]);
    return false;
  }
  for (const auto &piece : pieces) piece->Output.Keep();
  // The new set stands; the earlier set's further pieces would only mislead.
  for (const std::string &path : plan->Earlier) {
    if (RemoveFile(path)) {
      removed->push_back(path);
    } else {
      std::string line = Format("%s: cannot remove this piece of the earlier set: %s", path.c_str(), LastErrorText().c_str());
      if (problem->Kind == SplitNoProblem) {
        *problem = Problem(SplitRemoveFailed, line);
        problem->Path = path;
        problem->Detail = LastErrorText();
      } else {
        problem->Text += "\n" + line;
      }
    }
  }
  return true;
}
