#include "output.h"

#include <errno.h>
#include <stdio.h>

#include "cli.h"

volatile int OutputsPending = 0;

// Counted before the file exists and until it is gone or kept, so that a
// signal never ends the tool while a file of its own is left.
void OutputFile::Hold(bool on) {
  if (on == holding_) return;
  holding_ = on;
  OutputsPending = OutputsPending + (on ? 1 : -1);
}

namespace {

const char TemporaryFormat[] = ".mendrel-%d-%u.tmp";

// Temporary files of a run that was killed outright (SIGKILL, a crash, a
// power cut) are taken away by the next run that writes into the folder,
// once the process that made them no longer exists. Only names of exactly
// this tool's form are looked at.
void RemoveLeftovers(const std::string &dir) {
  static std::vector<std::string> cleaned;
  for (const std::string &done : cleaned)
    if (done == dir) return;
  cleaned.push_back(dir);
  for (const std::string &name : ListFolder(dir)) {
    int pid = 0;
    unsigned number = 0;
    if (name.compare(0, 9, ".mendrel-") != 0 || sscanf(name.c_str(), TemporaryFormat, &pid, &number) != 2 ||
        name != Format(TemporaryFormat, pid, number) || pid == ProcessId() || !ProcessGone(pid))
      continue;
    std::string path = JoinPath(dir, name);
    if (KindOfPath(path) == PathFile && RemoveFile(path))
      Error("note: removed %s, left by a run (process %d) that was killed before it could clean up", path.c_str(),
            pid);
  }
}

}  // namespace

void OutputFile::Failed(Failure failure) {
  failure_ = failure;
  failureDetail_ = LastErrorText();
}

bool OutputFile::Create(const std::string &target, int mode) {
  static unsigned counter = 0;
  target_ = target;
  committed_ = false;
  Hold(true);
  std::string dir = DirName(target);
  RemoveLeftovers(dir);
  for (int attempt = 0; attempt < 100; attempt++) {
    temporary_ = JoinPath(dir, Format(TemporaryFormat, ProcessId(), counter++));
    fd_.Reset(CreateNew(temporary_, mode));
    if (fd_.Valid()) return true;
    if (errno != EEXIST) break;
  }
  Failed(CreateFailed);
  Error("%s: cannot create a file in this folder: %s", FolderOrCurrent(dir).c_str(), LastErrorText().c_str());
  temporary_.clear();
  Hold(false);
  return false;
}

bool OutputFile::Close() {
  if (!fd_.Valid()) return true;
  if (fd_.CloseChecked()) return true;
  Failed(WriteFailed);
  Error("%s: cannot write: %s", target_.c_str(), LastErrorText().c_str());
  return false;
}

bool OutputFile::Commit(bool replace) {
  if (!Close()) return false;
  if (Interrupted) {
    Failed(InterruptedFailure);
    Error("interrupted");
    return false;
  }
  if (!RenameFile(temporary_, target_, replace)) {
    Failed(errno == EEXIST ? TargetExists : RenameFailed);
    if (errno == EEXIST) Error("%s: already exists (use --force to replace it)", target_.c_str());
    else Error("%s: cannot create: %s", target_.c_str(), LastErrorText().c_str());
    return false;
  }
  temporary_.clear();
  committed_ = true;
  return true;
}

void OutputFile::Discard() {
  fd_.Reset();
  if (!temporary_.empty()) RemoveFile(temporary_);
  temporary_.clear();
  if (committed_) RemoveFile(target_);
  committed_ = false;
  Hold(false);
}

void OutputFile::Keep() {
  committed_ = false;
  Hold(false);
}

bool CheckTarget(const std::string &target, bool force) {
  PathKind kind = KindOfPath(target);
  if (kind == PathMissing) return true;
  if (kind != PathFile) Error("%s: exists and is not a regular file", target.c_str());
  else if (!force) Error("%s: already exists (use --force to replace it)", target.c_str());
  return kind == PathFile && force;
}
