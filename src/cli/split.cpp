// `mendrel split`: writes the self-joining file (stub image, header, piece
// 1's data) and the piece files.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cli.h"
#include "fileio.h"
#include "options.h"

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
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) stem = name.substr(0, dot);
  std::string base;
  for (char c : stem) {
    if (base.size() == 6) break;
    if (c >= 'a' && c <= 'z') base += (char)(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("!#$%&'()-@^_{}", c)) base += c;
  }
  return base.empty() ? std::string("FILE") : base;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *data) {
  int fd = OpenRead(path);
  uint64_t size = 0;
  if (fd < 0 || !FileSize(fd, &size) || size > (64u << 20)) {
    if (fd >= 0 && size > (64u << 20)) errno = EFBIG;
    CloseFile(fd);
    return false;
  }
  data->resize((size_t)size);
  bool ok = ReadUpTo(fd, data->data(), data->size()) == data->size();
  CloseFile(fd);
  return ok;
}

struct Output {
  std::string Final;
  std::string Temporary;
  uint64_t DataSize;
  bool Renamed;
};

void RemoveOutputs(std::vector<Output> &outputs) {
  for (Output &o : outputs) {
    if (!o.Temporary.empty()) RemoveFile(o.Temporary);
    if (o.Renamed) RemoveFile(o.Final);
  }
}

}  // namespace

int RunSplit(int argc, char **argv) {
  Options options(argc, argv,
                  "split FILE [--size SIZE | --pieces N] [--scheme long|short] [--kind counted|sized] "
                  "[--stub PATH] [-o DIR] [--force] [--quiet] [--verbose]");
  std::string file, sizeText, piecesText, scheme = "long", kindText = "counted", stubPath, folder;
  bool force = false, quiet = false, verbose = false;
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
  std::string why;
  if (!stubPath.empty()) {
    if (!ReadWholeFile(stubPath, &stub)) {
      Error("%s: cannot read the stub: %s", stubPath.c_str(), LastErrorText().c_str());
      return ExitFailure;
    }
    if (!CheckStubImage(stub, &why)) {
      Error("%s: not a usable stub: %s", stubPath.c_str(), why.c_str());
      return ExitFailure;
    }
  } else {
    uint32_t size = 0;
    const uint8_t *embedded = EmbeddedStub(&size);
    if (!embedded) {
      Error("this mendrel was built without a default stub; give one with --stub PATH");
      return ExitFailure;
    }
    stub.assign(embedded, embedded + size);
  }

  // The file and what the format can hold of it.
  PathKind fileKind = KindOfPath(file);
  if (fileKind != PathFile) {
    Error("%s: %s", file.c_str(), fileKind == PathMissing ? "no such file" : "not a regular file");
    return ExitFailure;
  }
  int in = OpenRead(file);
  uint64_t fileSize = 0;
  if (in < 0 || !FileSize(in, &fileSize)) {
    Error("%s: cannot open: %s", file.c_str(), LastErrorText().c_str());
    CloseFile(in);
    return ExitFailure;
  }
  std::string name = BaseName(file);
  const char *refusal = NULL;
  if (fileSize > FormatLimit) refusal = "4 GiB or more: the format records sizes in 32 bits";
  else if (name.size() > 255) refusal = "its name is longer than 255 bytes, the most the header holds";
  else if (!IsPlainFileName(name.c_str())) refusal = "its name holds '\\', '/' or ':', which the joining stub refuses";
  if (refusal) {
    Error("%s: cannot split: %s", file.c_str(), refusal);
    CloseFile(in);
    return ExitFailure;
  }

  PayloadHeader header;
  memset(&header, 0, sizeof header);
  header.Kind = kind;
  header.NameLength = (uint8_t)name.size();
  memcpy(header.Name, name.c_str(), name.size());
  header.TotalSize = (uint32_t)fileSize;
  uint32_t headerLength = HeaderLength(header);

  // How the data falls into pieces.
  std::vector<uint64_t> sizes;
  if (wantedPieces) {
    if (kind == SizeBounded && wantedPieces > 1 && fileSize < wantedPieces) {
      Error("%s: %u bytes cannot fill %u pieces, and the sized kind cannot end with empty pieces", file.c_str(),
            (unsigned)fileSize, (unsigned)wantedPieces);
      CloseFile(in);
      return ExitFailure;
    }
    for (uint32_t i = 0; i < wantedPieces; i++) sizes.push_back(fileSize / wantedPieces + (i < fileSize % wantedPieces ? 1 : 0));
  } else {
    uint64_t overhead = stub.size() + headerLength;
    if (pieceSize < overhead || (pieceSize <= headerLength + 0ull)) {
      Error("--size %s is too small: the self-joining file needs %llu bytes for the stub and its header",
            sizeText.c_str(), (unsigned long long)overhead);
      CloseFile(in);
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
      CloseFile(in);
      return ExitFailure;
    }
    while (rest) {
      uint64_t piece = rest < per ? rest : per;
      sizes.push_back(piece);
      rest -= piece;
    }
  }
  header.PieceCount = kind == Counted ? (uint32_t)sizes.size() : 0;

  // Names, made and checked by the same rules that the stub follows.
  std::string selfName = scheme == "long" ? name + ".1.exe" : ShortBase(name) + "~1.EXE";
  PieceNaming naming;
  memset(&naming, 0, sizeof naming);
  DetectNamingScheme(selfName.c_str(), header.Name, &naming);
  std::vector<Output> outputs;
  for (uint32_t n = 1; n <= sizes.size(); n++) {
    char pieceName[PathCapacity];
    std::string finalName = selfName;
    if (n > 1) {
      if (!FormatPieceFileName(naming, n, pieceName)) finalName.clear();
      else finalName = pieceName;
    }
    if (finalName.empty() || finalName.size() > 255) {
      Error("%s: the piece names would be too long; try --scheme short", file.c_str());
      CloseFile(in);
      return ExitFailure;
    }
    Output o = {JoinPath(folder, finalName), "", sizes[n - 1], false};
    outputs.push_back(o);
  }
  if (!folder.empty() && KindOfPath(folder) != PathFolder) {
    Error("%s: no such folder", folder.c_str());
    CloseFile(in);
    return ExitFailure;
  }
  for (const Output &o : outputs) {
    PathKind k = KindOfPath(o.Final);
    if (k == PathMissing) continue;
    if (k != PathFile || !force || SameFile(o.Final, file)) {
      Error("%s: %s", o.Final.c_str(),
            k != PathFile ? "exists and is not a regular file"
                          : !force ? "already exists (use --force to replace it)" : "is the file being split");
      CloseFile(in);
      return ExitFailure;
    }
  }

  // Every output goes to a temporary name first; all are renamed at the end.
  Progress progress;
  ProgressStart(&progress, "splitting", fileSize, !quiet);
  bool ok = true;
  for (uint32_t n = 1; ok && n <= outputs.size(); n++) {
    Output &o = outputs[n - 1];
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; attempt++) {
      o.Temporary = JoinPath(folder, Format(".mendrel-%d-%u-%d.tmp", ProcessId(), (unsigned)n, attempt));
      out = CreateNew(o.Temporary, n == 1 ? 0777 : 0666);
      if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
      Error("%s: cannot create a file in this folder: %s", FolderOrCurrent(folder).c_str(), LastErrorText().c_str());
      o.Temporary.clear();
      ok = false;
      break;
    }
    uint8_t bytes[MaxHeaderLength];
    uint32_t length = WriteHeader(header, (uint8_t)n, bytes);
    ok = (n > 1 || WriteAll(out, stub.data(), stub.size())) && WriteAll(out, bytes, length);
    if (!ok) Error("%s: cannot write: %s", o.Final.c_str(), LastErrorText().c_str());
    if (ok) {
      CopyResult result = CopyBytes(in, out, o.DataSize, &progress);
      if (result != CopyOk) {
        ProgressEnd(&progress);
        if (result == CopyWriteError) Error("%s: cannot write: %s", o.Final.c_str(), LastErrorText().c_str());
        else if (result == CopyReadError) Error("%s: cannot read: %s", file.c_str(), LastErrorText().c_str());
        else if (result == CopyShortSource) Error("%s: the file shrank while it was read", file.c_str());
        else Error("interrupted");
        ok = false;
      }
    }
    if (!CloseChecked(out) && ok) {
      Error("%s: cannot write: %s", o.Final.c_str(), LastErrorText().c_str());
      ok = false;
    }
  }
  ProgressEnd(&progress);
  CloseFile(in);
  for (size_t i = 0; ok && i < outputs.size(); i++) {
    Output &o = outputs[i];
    if (!RenameFile(o.Temporary, o.Final, force)) {
      if (errno == EEXIST) Error("%s: already exists (use --force to replace it)", o.Final.c_str());
      else Error("%s: cannot create: %s", o.Final.c_str(), LastErrorText().c_str());
      ok = false;
      break;
    }
    o.Temporary.clear();
    o.Renamed = true;
  }
  if (!ok) {
    RemoveOutputs(outputs);
    return ExitFailure;
  }
  if (verbose)
    for (const Output &o : outputs) printf("%s\n", o.Final.c_str());
  return ExitOk;
}
