// A front end of the join engine for tests: files in memory, a copy in
// 1 KiB blocks as the stub's, answers from a script, and a record of what
// the engine did and asked. Used by the engine's table test and its fuzz
// target; each program that links it has no other front end.
#ifndef MENDREL_SCRIPTED_FRONT_END_H
#define MENDREL_SCRIPTED_FRONT_END_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "join_engine.h"
#include "sha256.h"

typedef std::vector<uint8_t> Bytes;

struct ScriptedFile {
  std::string Path;
  const Bytes *Data;
  size_t Position;
};

struct ScriptedAnswer {
  JoinAnswer Reply;
  std::string Path;  // put in run->Path on Retry, when not empty
};

// The world the front end works in. Events: "T2" piece 2 taken, "A3:missing"
// piece 3 asked for, "F:too-long@3" the failure (and the piece it names).
struct ScriptedWorld {
  std::map<std::string, Bytes> Files;
  std::set<std::string> FailingReads;  // paths whose reads fail past the first HeaderBytes
  size_t HeaderBytes = 0;
  Bytes Target;
  std::deque<ScriptedAnswer> Script;  // when empty: give up
  bool StopAfterFirstBlock = false;   // the user's Cancel after the first block copied
  std::vector<std::string> Events;
  std::vector<std::string> AskedPaths;
  std::vector<std::string> Looked;  // each open's path, and "?path" for each question whether a file is there
  // The files whose data stands in the target, in order (a cut-back takes the last one out).
  std::vector<std::string> Kept;
  int Open = 0;
  // The SHA-256 of what was copied (started by whoever sets up the run), and
  // as it stood when the last piece's copy began.
  Sha256 Hash;
  Sha256 HashAtPiece;
};

// The world the next run works in; set it before RunJoin.
extern ScriptedWorld *Scripted;

const char *ProblemName(JoinProblem problem);
const char *OutcomeName(JoinOutcome outcome);
// Events joined by spaces.
std::string EventText(const ScriptedWorld &world);

// A file of the world opened at offset, as RunJoin takes piece 1.
void *OpenScripted(ScriptedWorld *world, const std::string &path, size_t offset);

#endif
