// `mendrel split`: writes the self-joining file (stub image, header, piece
// 1's data) and the piece files.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "ansi_text.h"
#include "cli.h"
#include "crc32_wide.h"
#include "codepage.h"
#include "fileio.h"
#include "options.h"
#include "output.h"

namespace {

const uint64_t FormatLimit = 0xFFFFFFFFull;  // TotalSize is 32 bits
const uint32_t MaxPieces = 255;              // PieceCount and PieceNumber are one byte

// Plain bytes, k/M/G suffixes (powers of 1024), and the usual floppy sizes.
bool ParseSize(const std::string &text, uint64_t *size) {
  static const struct {
    const char *Name;
    uint64_t Bytes;
  } presets[] = {{"1.2M", 1228800}, {"1.44M", 1457664}, {"2.88M", 2949120}};
  for (const auto &preset : presets) {
    if (strcasecmp(text.c_str(), preset.Name) == 0) {
      *size = preset.Bytes;
      return true;
    }
  }
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + (uint64_t)(text[i++] - '0');
  }
  if (i == 0) return false;
  std::string suffix = text.substr(i);
  uint64_t unit = 1;
  if (suffix.empty() || suffix == "B") unit = 1;
  else if (suffix == "k" || suffix == "K" || suffix == "KiB") unit = 1ull << 10;
  else if (suffix == "m" || suffix == "M" || suffix == "MiB") unit = 1ull << 20;
  else if (suffix == "g" || suffix == "G" || suffix == "GiB") unit = 1ull << 30;
  else return false;
  if (value > UINT64_MAX / unit) return false;
  *size = value * unit;
  return *size > 0;
}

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

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *data) {
  FileDescriptor fd(OpenRead(path));
  uint64_t size = 0;
  if (!fd.Valid() || !FileSize(fd.Get(), &size)) return false;
  if (size > (64u << 20)) {
    errno = EFBIG;
    return false;
  }
  data->resize((size_t)size);
  return ReadUpTo(fd.Get(), data->data(), data->size()) == data->size();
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

// Why the name cannot be stored ("" when it can); *stored gets its bytes.
// subject is what the message calls it: "its name" or "the name".
std::string NameRefusal(const std::string &name, unsigned codePage, std::string *stored, const char *subject) {
  std::string character;
  switch (EncodeName(name, codePage, stored, &character)) {
    case Encoded: break;
    case NotUtf8: return Format("%s is not valid UTF-8; give the name to store with --name NAME", subject);
    case Unrepresentable: {
      // --codepage is offered only when some code page holds the whole name.
      std::string holders = CodePagesHolding(name);
      if (holders.empty())
        return Format("%s holds \"%s\" (%s), which code page %u cannot represent, and no Windows code page holds "
                      "the whole name; store another name with --name NAME",
                      subject, character.c_str(), CodePointText(character).c_str(), codePage);
      return Format("%s holds \"%s\" (%s), which code page %u cannot represent; choose the code page of the "
                    "recipients' Windows with --codepage N (the name fits in %s), or store another name with "
                    "--name NAME",
                    subject, character.c_str(), CodePointText(character).c_str(), codePage, holders.c_str());
    }
  }
  if (stored->size() > 255) return Format("%s takes %u bytes in code page %u, more than the 255 the header holds",
                                           subject, (unsigned)stored->size(), codePage);
  if (!IsPlainFileName(stored->c_str()))
    return Format("%s in code page %u holds '\\', '/' or ':', or is \".\" or \"..\", which the joining stub refuses",
                  subject, codePage);
  // The stub creates the file under this name on the recipient's Windows.
  const char *why = IsWindowsDeviceName(stored->c_str()) ? "it names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, "
                                                           "CONIN$ or CONOUT$), with or without an extension"
                    : HasCharacterWindowsRefuses(stored->c_str()) ? "it holds one of < > : \" / \\ | ? * or a control character"
                    : !IsWindowsFileName(stored->c_str()) ? "it ends in a space or a dot, which Windows drops"
                                                          : NULL;
  if (why)
    return Format("Windows cannot create \"%s\" as a file: %s; store another name with --name NAME", name.c_str(), why);
  return "";
}

// --force over an earlier, larger set of the same stored name: its pieces
// past this set's last, named by the same scheme, each only when its header
// says it is that piece of a set of that name.
std::vector<std::string> EarlierPieces(const PieceNaming &naming, const PayloadHeader &header, uint32_t count,
                                       const std::string &folder, const std::string &file) {
  std::vector<std::string> found;
  for (uint32_t n = count + 1; n <= 255; n++) {
    char name[PathCapacity];
    std::string local;
    if (!FormatPieceFileName(naming, n, name) || !DecodeName(name, NameCodePage, &local)) continue;
    std::string path = JoinPath(folder, local);
    PayloadHeader earlier;
    uint8_t number = 0;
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

}  // namespace

int RunSplit(int argc, char **argv) {
  Options options(argc, argv, "split");
  std::string file, sizeText, piecesText, scheme = "long", kindText = "counted", stubPath, folder, codePageText,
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
  if (kindText != "counted" && kindText != "sized") return options.Usage("--kind takes counted or sized");
  if (hasName && nameGiven.empty()) return options.Usage("--name needs a name");
  std::string why;
  if (!codePageText.empty() && !SelectCodePage(codePageText, &why)) return options.Usage(why.c_str());
  uint64_t pieceSize = 0;
  uint32_t wantedPieces = 0;
  bool defaultSize = false;
  if (piecesText.empty()) {
    if (sizeText.empty()) {
      sizeText = "1.44M";
      defaultSize = true;
    }
    if (!ParseSize(sizeText, &pieceSize))
      return options.Usage(Format("bad --size \"%s\" (bytes, or with k, M or G; presets 1.2M, 1.44M, 2.88M)", sizeText.c_str()).c_str());
  } else {
    char *end = NULL;
    unsigned long n = strtoul(piecesText.c_str(), &end, 10);
    if (piecesText[0] < '0' || piecesText[0] > '9' || *end || n < 1 || n > MaxPieces)
      return options.Usage(Format("bad --pieces \"%s\" (1 to %u)", piecesText.c_str(), (unsigned)MaxPieces).c_str());
    wantedPieces = (uint32_t)n;
  }
  HeaderKind kind = kindText == "counted" ? Counted : SizeBounded;

  // The stub image: given, or the one built into this tool.
  std::vector<uint8_t> stub;
  if (!stubPath.empty()) {
    if (!ReadWholeFile(stubPath, &stub)) {
      Error("%s: cannot read the stub: %s", stubPath.c_str(), LastErrorText().c_str());
      return ExitTrouble;
    }
    if (!CheckStubImage(stub, &why)) {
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
    stub.assign(embedded, embedded + size);
  }

  // The file and what the format can hold of it.
  PathKind fileKind = KindOfPath(file);
  if (fileKind != PathFile) {
    Error("%s: %s", file.c_str(), fileKind == PathMissing ? "no such file" : "not a regular file");
    return ExitTrouble;
  }
  FileDescriptor in(OpenRead(file));
  uint64_t fileSize = 0;
  if (!in.Valid() || !FileSize(in.Get(), &fileSize)) {
    Error("%s: cannot open: %s", file.c_str(), LastErrorText().c_str());
    return ExitTrouble;
  }
  // The header holds the name as the recipient's Windows reads it: bytes of
  // its ANSI code page.
  std::string stored;
  std::string refusal;
  if (fileSize > FormatLimit) {
    refusal = "4 GiB or more: the format records sizes in 32 bits";
  } else if (hasName) {
    // A name given that cannot be stored is the option's fault, not the file's.
    refusal = NameRefusal(nameGiven, NameCodePage, &stored, "the name");
    if (!refusal.empty()) return options.Usage(Format("bad --name \"%s\": %s", nameGiven.c_str(), refusal.c_str()).c_str());
  } else {
    refusal = NameRefusal(BaseName(file), NameCodePage, &stored, "its name");
  }
  if (!refusal.empty()) {
    Error("%s: cannot split: %s", file.c_str(), refusal.c_str());
    return ExitFailure;
  }

  PayloadHeader header;
  memset(&header, 0, sizeof header);
  header.Kind = kind;
  header.NameLength = (uint8_t)stored.size();
  memcpy(header.Name, stored.c_str(), stored.size());
  header.TotalSize = (uint32_t)fileSize;
  uint32_t headerLength = HeaderLength(header);

  // How the data falls into pieces.
  std::vector<uint64_t> sizes;
  if (wantedPieces) {
    if (kind == SizeBounded && wantedPieces > 1 && fileSize < wantedPieces) {
      Error("%s: %u bytes cannot fill %u pieces, and the sized kind cannot end with empty pieces", file.c_str(),
            (unsigned)fileSize, (unsigned)wantedPieces);
      return ExitFailure;
    }
    for (uint32_t i = 0; i < wantedPieces; i++) sizes.push_back(fileSize / wantedPieces + (i < fileSize % wantedPieces ? 1 : 0));
  } else {
    uint64_t overhead = stub.size() + headerLength;
    if (pieceSize < overhead || (pieceSize <= headerLength + 0ull)) {
      Error("--size %s is too small: the self-joining file needs %llu bytes for the stub and its header",
            sizeText.c_str(), (unsigned long long)overhead);
      return ExitFailure;
    }
    uint64_t first = pieceSize - overhead;
    if (first > fileSize) first = fileSize;
    sizes.push_back(first);
    uint64_t rest = fileSize - first;
    uint64_t per = pieceSize - headerLength;
    uint64_t count = 1 + (rest + per - 1) / per;
    if (count > MaxPieces) {
      Error("%s: %s--size %s would make %llu pieces; the format holds at most %u (give a larger --size, or --pieces)",
            file.c_str(), defaultSize ? "the default " : "", sizeText.c_str(), (unsigned long long)count,
            (unsigned)MaxPieces);
      return ExitFailure;
    }
    while (rest) {
      uint64_t piece = rest < per ? rest : per;
      sizes.push_back(piece);
      rest -= piece;
    }
  }
  header.PieceCount = kind == Counted ? (uint32_t)sizes.size() : 0;

  // Names, made and checked by the same rules that the stub follows, on the
  // stored bytes; the files get them decoded into this system's names, which
  // are the names they have once copied to the recipient's Windows.
  std::string selfName = scheme == "long" ? stored + ".1.exe" : ShortBase(stored) + "~1.EXE";
  PieceNaming naming;
  memset(&naming, 0, sizeof naming);
  DetectNamingScheme(selfName.c_str(), header.Name, &naming);
  std::vector<std::unique_ptr<Piece>> pieces;
  for (uint32_t n = 1; n <= sizes.size(); n++) {
    char pieceName[PathCapacity];
    std::string storedName = selfName, localName;
    if (n > 1) {
      if (!FormatPieceFileName(naming, n, pieceName)) storedName.clear();
      else storedName = pieceName;
    }
    if (storedName.empty() || storedName.size() > 255) {
      Error("%s: the piece names would be too long; try --scheme short, or store a shorter name with --name NAME",
            file.c_str());
      return ExitFailure;
    }
    if (!DecodeName(storedName, NameCodePage, &localName)) {
      Error("%s: the piece name \"%s\" does not read back in code page %u", file.c_str(),
            ShownName(storedName, NameCodePage).c_str(), NameCodePage);
      return ExitFailure;
    }
    std::unique_ptr<Piece> piece(new Piece);
    piece->Final = JoinPath(folder, localName);
    piece->DataSize = sizes[n - 1];
    pieces.push_back(std::move(piece));
  }
  // Names the file system cannot take fail late and strangely (a stat
  // that fails is no "regular file", a rename after every byte is copied):
  // their length is checked first.
  for (const auto &piece : pieces) {
    std::string problem = PathLengthProblem(piece->Final);
    if (!problem.empty()) {
      Error("%s: cannot split: the piece %s: %s; give shorter names with --scheme short, or store a shorter name "
            "with --name NAME", file.c_str(), piece->Final.c_str(), problem.c_str());
      return ExitFailure;
    }
  }
  for (const auto &piece : pieces) {
    if (!CheckTarget(piece->Final, force)) return ExitFailure;
    if (KindOfPath(piece->Final) == PathFile && SameFile(piece->Final, file)) {
      Error("%s: is the file being split", piece->Final.c_str());
      return ExitFailure;
    }
  }
  std::vector<std::string> earlier;
  if (force) earlier = EarlierPieces(naming, header, (uint32_t)pieces.size(), folder, file);

  // The room the whole set takes, before the first byte: not a full disk
  // found at piece 5. Replaced files free theirs only at the end.
  uint64_t room = 0, unit = 1, needed = 0;
  if (FreeSpace(folder, &room, &unit)) {
    for (uint32_t n = 1; n <= pieces.size(); n++) {
      uint64_t size = (n == 1 ? stub.size() : 0) + headerLength + pieces[n - 1]->DataSize;
      needed += (size + unit - 1) / unit * unit;
    }
    if (needed > room) {
      Error("%s: not enough room for the set: it takes %llu bytes, and %s has %llu free", file.c_str(),
            (unsigned long long)needed, FolderOrCurrent(folder).c_str(), (unsigned long long)room);
      return ExitFailure;
    }
  }

  // -o names the folder to write into, made when missing (and taken away
  // again when the split fails).
  std::vector<std::string> madeFolders;
  if (!folder.empty() && !MakeFolders(folder, &madeFolders)) {
    Error("%s: cannot create the folder: %s", folder.c_str(), LastErrorText().c_str());
    for (size_t i = madeFolders.size(); i-- > 0;) RemoveFolder(madeFolders[i]);
    return ExitFailure;
  }

  // The stub copy's checksum record, stamped once every piece is written. A
  // stub of another program may not have one: the set then joins unchecked.
  PeMemory stubMemory = {stub.data(), stub.size()};
  PeResourceLocation record;
  uint32_t checksumOffset = 0;
  bool stamp = PeFindRcData(PeSourceFromMemory(&stubMemory), "PieceSums", &record) == PeOk &&
               record.Size >= PieceSumsSize &&
               PeFindChecksumField(PeSourceFromMemory(&stubMemory), &checksumOffset) == PeOk &&
               (checksumOffset + 4 <= record.FileOffset || record.FileOffset + PieceSumsSize <= checksumOffset);
  if (!stamp && !quiet)
    fprintf(stderr, "mendrel: note: the stub has no \"PieceSums\" record: the set will carry no checksums\n");
  PieceSums sums;
  memset(&sums, 0, sizeof sums);
  sums.PieceCount = (uint32_t)pieces.size();

  // Every file goes to a temporary name first; all are renamed at the end.
  Progress progress;
  ProgressStart(&progress, "splitting", fileSize, !quiet);
  bool ok = true;
  for (uint32_t n = 1; ok && n <= pieces.size(); n++) {
    Piece &piece = *pieces[n - 1];
    if (!piece.Output.Create(piece.Final, n == 1 ? 0777 : 0666)) {
      ok = false;
      break;
    }
    uint8_t bytes[MaxHeaderLength];
    uint32_t length = WriteHeader(header, (uint8_t)n, bytes);
    int out = piece.Output.Fd();
    if (!Preallocate(out, (n == 1 ? stub.size() : 0) + length + piece.DataSize) ||
        !(n > 1 || WriteAll(out, stub.data(), stub.size())) || !WriteAll(out, bytes, length)) {
      ReportCopyFailure(CopyWriteError, file, piece.Final);
      ok = false;
      break;
    }
    uint32_t pieceSum = 0;
    CopyResult result = CopyBytes(in.Get(), out, piece.DataSize, &progress, stamp ? &pieceSum : NULL);
    // The whole file's value follows from the pieces' without a second pass.
    if (stamp) sums.FileSum = Crc32Combine(sums.FileSum, pieceSum, piece.DataSize);
    if (n <= PieceSumsMaxPieces) sums.PieceSum[n - 1] = pieceSum;
    if (result != CopyOk) {
      ProgressEnd(&progress);
      ReportCopyFailure(result, file, piece.Final);
      ok = false;
      break;
    }
    if (n > 1) ok = piece.Output.Close();  // the self-joining file stays open to be stamped
  }
  ProgressEnd(&progress);
  in.Reset();
  if (ok) {
    Piece &self = *pieces[0];
    if (stamp) {
      WritePieceSums(sums, &stub[record.FileOffset]);
      uint32_t sum = PeComputeChecksum(stub.data(), stub.size(), checksumOffset);
      uint8_t bytes[4] = {(uint8_t)sum, (uint8_t)(sum >> 8), (uint8_t)(sum >> 16), (uint8_t)(sum >> 24)};
      memcpy(&stub[checksumOffset], bytes, 4);
      if (!SeekTo(self.Output.Fd(), 0) || !WriteAll(self.Output.Fd(), stub.data(), stub.size())) {
        ReportCopyFailure(CopyWriteError, file, self.Final);
        ok = false;
      }
    }
    ok = ok && self.Output.Close();
  }
  for (size_t i = 0; ok && i < pieces.size(); i++) ok = pieces[i]->Output.Commit(force);
  if (!ok) {
    pieces.clear();  // takes every written file away
    for (size_t i = madeFolders.size(); i-- > 0;) RemoveFolder(madeFolders[i]);
    return ExitFailure;
  }
  for (const auto &piece : pieces) piece->Output.Keep();
  if (verbose)
    for (const auto &piece : pieces) printf("%s\n", piece->Final.c_str());
  // The new set stands; the earlier set's further pieces would only mislead.
  int status = ExitOk;
  size_t removed = 0;
  for (const std::string &path : earlier) {
    if (RemoveFile(path)) {
      removed++;
    } else {
      Error("%s: cannot remove this piece of the earlier set: %s", path.c_str(), LastErrorText().c_str());
      status = ExitFailure;
    }
  }
  // Said even with --quiet: files went that this run did not write.
  if (removed)
    Error("note: removed %u further piece%s of an earlier set of the same name (%s%s%s)", (unsigned)removed,
          removed == 1 ? "" : "s", earlier.front().c_str(), earlier.size() > 1 ? " to " : "",
          earlier.size() > 1 ? earlier.back().c_str() : "");
  return status;
}
