// The split as a library call: every rule of `mendrel split` (the sizes and
// presets, the stored name and its code page, the piece names, the checks
// made before the first byte, the output that leaves nothing behind on a
// failure or a cancel) in one place. `mendrel split` and mendrelw.exe are
// its two front ends: they gather a SplitRequest, and say a SplitProblem
// each in its own words.
#ifndef MENDREL_CLI_SPLIT_CORE_H
#define MENDREL_CLI_SPLIT_CORE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "payload.h"

struct SizePreset {
  const char *Name;  // as --size takes it
  uint64_t Bytes;
};
// The presets of --size, in the order the help lists them.
const SizePreset *SplitPresets(size_t *count);
// The size given to --size that split takes when none is given.
extern const char DefaultSplitSize[];
// A --size value: bytes, with a unit or not, or a preset's name.
bool ParseSize(const std::string &text, uint64_t *size);
// The most pieces split writes.
uint64_t MaxSplitPieces();

enum SplitProblemKind {
  SplitNoProblem,
  // The stored name (Name, CodePage; Character and Holders for NameCharacter).
  SplitNameNotUtf8,
  SplitNameCharacter,   // Character cannot be represented; Holders: the code pages that hold the name ("" none)
  SplitNameLong,        // Number: its bytes in the code page
  SplitNameSeparator,   // holds \ / : or is . or ..
  SplitNameDevice,
  SplitNameForbidden,   // < > : " / \ | ? * or a control character
  SplitNameEnding,      // ends in a space or a dot
  // The file.
  SplitNoFile,
  SplitNotRegularFile,
  SplitCannotOpen,      // Detail: why
  SplitFileTooLarge,    // more than the format's sizes hold
  // The plan.
  SplitTooSmall,        // Number: the bytes the self-joining file needs
  SplitTooManyPieces,   // Number: the pieces it would make; Limit: the most
  SplitTooFewBytes,     // the sized kind cannot end with empty pieces
  SplitNamesTooLong,    // Path: the piece; Detail: the file system's limit
  SplitPieceNameUnreadable,  // a piece name that does not read back in the code page
  SplitTargetExists,    // Path
  SplitTargetNotFile,   // Path
  SplitTargetIsSource,  // Path
  SplitNoRoom,          // Path: the folder; Number: needed; Limit: free
  SplitStubUnusable,    // Path: the stub; Detail: why
  // Writing.
  SplitCannotMakeFolder,  // Path, Detail
  SplitCannotCreate,      // Path: the folder; Detail
  SplitWriteFailed,       // Path: the piece; Detail
  SplitReadFailed,        // Path: the file; Detail
  SplitShrank,            // Path: the file
  SplitCancelled,
  // After the set stands (WriteSplit returns true).
  SplitRemoveFailed,      // an earlier set's further piece; Text has a line for each
};

struct SplitProblem {
  SplitProblemKind Kind = SplitNoProblem;
  std::string Text;  // as `mendrel split` says it, without "mendrel: "
  std::string Path, Detail, Name, Character, Holders;
  unsigned CodePage = 0;
  uint64_t Number = 0, Limit = 0;
  bool Said = false;  // already on stderr (the output file's own message)
};

// Why name cannot be stored in codePage (Kind SplitNoProblem when it can);
// *stored gets its bytes. Makes codePage the one names are read in. subject is what the English text calls it ("its
// name", "the name"). The same check as the split's own, for a front end
// that explains a name before anything is written.
SplitProblem CheckStoredName(const std::string &name, unsigned codePage, std::string *stored, const char *subject);

enum SplitScheme { SchemeLong, SchemeShort };

struct SplitRequest {
  std::string File;        // UTF-8
  std::string Folder;      // "" the current folder; made when missing
  bool HasName = false;    // store Name rather than the file's own name
  std::string Name;
  unsigned CodePage = 0;   // of the stored name (0: the tool's default)
  uint64_t PieceSize = 0;  // largest size of each file written, stub and headers included...
  std::string SizeText;    // ...as the user gave it, for the messages
  bool DefaultSize = false;
  uint64_t Pieces = 0;     // ...or a number of pieces (PieceSize 0)
  SplitScheme Scheme = SchemeLong;
  std::string Kind;        // "counted", "sized", ... or "" for the tool's choice
  bool Replace = false;    // --force
  std::vector<uint8_t> Stub;  // the stub image, checked with CheckStubImage
  bool ProgressBar = false;   // the tool's bar on stderr (on a terminal)
};

// What a split will write, as PlanSplit found it; WriteSplit writes it.
struct SplitPlan;
struct SplitPlanDeleter {
  void operator()(SplitPlan *plan) const;
};
typedef std::unique_ptr<SplitPlan, SplitPlanDeleter> SplitPlanPtr;

// What a front end hears while the set is written; Cancel read between blocks.
struct SplitObserver {
  virtual ~SplitObserver() {}
  virtual void StartPiece(uint32_t number, uint64_t count, const std::string &path) { (void)number; (void)count; (void)path; }
  virtual void Advance(uint64_t done, uint64_t total) { (void)done; (void)total; }
  virtual bool Cancelled() { return false; }
};

// Every check that can be made before the first byte: the file, the stored
// name, the sizes, the piece names and their length, the targets, the room.
// Writes nothing. On failure *problem says why.
SplitPlanPtr PlanSplit(const SplitRequest &request, SplitProblem *problem);
// The plan's facts, for the front ends.
uint64_t PlanPieceCount(const SplitPlan &plan);
const std::vector<std::string> &PlanPaths(const SplitPlan &plan);  // the files it writes, piece 1 first
uint64_t PlanFileSize(const SplitPlan &plan);
// Whether the stub carries the checksum record that the set's sums go into.
bool PlanCarriesSums(const SplitPlan &plan);
// With Replace: the files it replaces, and an earlier set's further pieces it removes.
std::vector<std::string> PlanReplaced(const SplitPlan &plan);
const std::vector<std::string> &PlanRemovals(const SplitPlan &plan);

// Writes the set. Every file goes to a temporary name and all are renamed
// at the end; on a failure or a cancel nothing of the set remains (nor a
// folder it made). With Replace, an earlier, larger set's further pieces
// are removed afterwards, and *removed names them (a removal that fails is
// a problem of a set that stands: WriteSplit then returns true with
// *problem set). False when the set was not written.
bool WriteSplit(SplitPlan *plan, SplitObserver *observer, SplitProblem *problem, std::vector<std::string> *removed);

#endif
