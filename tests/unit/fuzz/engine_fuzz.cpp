// libFuzzer target: the join engine itself, over sets in memory made up by
// the fuzzer and driven by the scripted front end with the stub's 1 KiB copy
// and answers from the input (give up, try another file, skip), so that the
// stub's rules are fuzzed as the tool's are. Checks, besides the sanitizers:
// every file opened is closed; a join that ends well rebuilt exactly the data
// of the pieces it took, each accepted for its number, adding up to the
// recorded size (a counted set: exactly its pieces), matching the sums when
// checked; every failure is what its numbers say.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "join_engine.h"
#include "scripted_front_end.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

Bytes Header(const PayloadHeader &h, uint32_t number) {
  uint8_t out[MaxHeaderLength];
  uint32_t length = WriteHeader(h, number, out);
  return Bytes(out, out + length);
}

Bytes DataOf(const Bytes &file, size_t start) {
  return start <= file.size() ? Bytes(file.begin() + (ptrdiff_t)start, file.end()) : Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  uint8_t flags = in.ConsumeIntegral<uint8_t>();
  PayloadHeader h;
  memset(&h, 0, sizeof h);
  h.Kind = flags & 1 ? SizeBounded : flags & 0x80 ? Large : Counted;
  strcpy(h.Name, flags & 2 ? "Report Final.txt" : "r.doc");
  h.NameLength = (uint8_t)strlen(h.Name);
  h.TotalSize = in.ConsumeIntegralInRange<uint32_t>(0, 12000);
  h.PieceCount = h.Kind != SizeBounded ? in.ConsumeIntegralInRange<uint32_t>(0, 8) : 0;
  uint32_t headerLength = HeaderLength(h);
  PieceNaming naming;
  memset(&naming, 0, sizeof naming);
  strcpy(naming.Folder, "d");
  DetectNamingScheme(flags & 4 ? "REPORT~1.EXE" : "r.doc.1.exe", h.Name, &naming);

  ScriptedWorld world;
  world.HeaderBytes = headerLength;
  world.StopAfterFirstBlock = (flags & 0x40) && in.ConsumeBool();
  // Piece 1 and up to 9 later pieces: each whole, with a header changed in
  // one byte, cut anywhere, failing to read, or absent; a few spare files
  // that answers may name.
  std::vector<Bytes> made;
  for (uint32_t n = 1; n <= 10 + 3 && in.remaining_bytes(); ++n) {
    Bytes file = Header(h, (uint8_t)(n <= 10 ? n : in.ConsumeIntegralInRange<uint8_t>(2, 10)));
    std::vector<uint8_t> body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2100));
    file.insert(file.end(), body.begin(), body.end());
    uint8_t mode = in.ConsumeIntegral<uint8_t>() % 8;
    if (n > 1 && mode == 1) file[in.ConsumeIntegralInRange<size_t>(0, headerLength - 1)] ^= in.ConsumeIntegral<uint8_t>();
    if (n > 1 && mode == 2) file.resize(in.ConsumeIntegralInRange<size_t>(0, file.size()));
    made.push_back(file);
    std::string path;
    if (n > 10) {
      path = "spare" + std::to_string(n - 10);
    } else if (n > 1) {
      char formed[PathCapacity];
      FormatPiecePath(naming, n, formed);
      path = formed;
    } else {
      path = "self";
    }
    if (n > 1 && mode == 3) continue;  // absent
    world.Files[path] = file;
    if (mode == 4) world.FailingReads.insert(path);
  }
  if (world.Files.find("self") == world.Files.end()) return 0;

  // The sums: each piece's true sum or another, and the whole file's.
  PieceSums sums;
  memset(&sums, 0, sizeof sums);
  sums.Version = 1;
  bool checked = flags & 8;
  sums.PieceCount = flags & 0x10 ? 300 : in.ConsumeIntegralInRange<uint32_t>(0, 10);
  uint32_t whole = 0;
  for (size_t i = 0; i < made.size() && i < 10; ++i) {
    Bytes d = DataOf(made[i], headerLength);
    uint32_t sum = Crc32Update(0, d.data(), d.size());
    whole = Crc32Update(whole, d.data(), d.size());
    if (in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0) sum ^= 1;
    if (i < PieceSumsMaxPieces) sums.PieceSum[i] = sum;
  }
  sums.FileSum = (flags & 0x20) ? whole ^ 1 : whole;

  // The answers.
  for (int i = 0; i < 6 && in.remaining_bytes(); ++i) {
    uint8_t a = in.ConsumeIntegral<uint8_t>();
    ScriptedAnswer answer = {a % 3 == 0 ? AnswerGiveUp : a % 3 == 1 ? AnswerRetry : AnswerSkip, ""};
    if (answer.Reply == AnswerRetry && (a & 8)) answer.Path = "spare" + std::to_string(1 + (a >> 4) % 3);
    world.Script.push_back(answer);
  }

  Scripted = &world;
  JoinRun run;
  memset(&run, 0, sizeof run);
  run.Header = &h;
  run.Naming = &naming;
  run.Sums = checked ? &sums : NULL;
  run.FirstLength = JoinToEnd;
  Sha256Start(&world.Hash);
  strcpy(run.Path, "r.doc.1.exe");
  JoinOutcome outcome = RunJoin(&run, OpenScripted(&world, "self", headerLength));
  Scripted = NULL;

  Check(world.Open == 0);
  Check(run.Copied == world.Target.size());
  // The target holds the data of the pieces kept, in order.
  Bytes expected;
  for (const std::string &path : world.Kept) {
    Bytes d = DataOf(world.Files[path], headerLength);
    expected.insert(expected.end(), d.begin(), d.end());
  }
  if (outcome != JoinReadFailed && outcome != JoinStopped) Check(world.Target == expected);
  bool asked = false;
  for (const std::string &e : world.Events) asked = asked || e[0] == 'A';
  switch (outcome) {
    case JoinDone: {
      Check(run.Copied == h.TotalSize);
      Check(world.Kept.size() == run.Taken);
      if (h.Kind != SizeBounded) Check(run.Taken == h.PieceCount);
      else Check(run.Taken >= 1 && run.Taken <= 255);
      // Each later piece kept was accepted for its number, header whole.
      for (size_t i = 1; i < world.Kept.size(); ++i) {
        const Bytes &file = world.Files[world.Kept[i]];
        ByteMemory memory = {file.data(), (uint32_t)file.size(), 0};
        Check(file.size() >= headerLength && ReadPieceHeader(ByteReaderFromMemory(&memory), h, (uint32_t)i + 1));
      }
      if (checked) {
        uint32_t all = 0;
        for (size_t i = 0; i < world.Kept.size(); ++i) {
          Bytes d = DataOf(world.Files[world.Kept[i]], headerLength);
          uint32_t sum = Crc32Update(0, d.data(), d.size());
          all = Crc32Update(all, d.data(), d.size());
          if (sums.PieceCount <= PieceSumsMaxPieces && i < sums.PieceCount) Check(sum == sums.PieceSum[i]);
        }
        Check(sums.PieceCount > PieceSumsMaxPieces ? all == sums.FileSum : run.Taken == sums.PieceCount);
      }
      break;
    }
    case JoinTooLong: Check(h.Kind == SizeBounded && run.Copied > h.TotalSize); break;
    case JoinWrongSize: Check(h.Kind != SizeBounded && run.Copied != h.TotalSize); break;
    case JoinSelfDamaged: Check(checked && run.Number == 1); break;
    case JoinFileDamaged: Check(checked); break;
    case JoinGivenUp: Check(asked); break;
    default: break;
  }
  return 0;
}
