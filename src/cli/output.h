// The tool's promise of no partial output, kept in one place: a file is
// written under a temporary name beside its target and renamed onto it only
// when complete; on any failure, or Ctrl-C, the temporary file goes away.
#ifndef MENDREL_CLI_OUTPUT_H
#define MENDREL_CLI_OUTPUT_H

#include <string>

#include "fileio.h"

class OutputFile {
 public:
  OutputFile() : committed_(false), holding_(false), failure_(NoFailure) {}
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Creates a new temporary file in target's folder. Says why not on stderr.
  bool Create(const std::string &target, int mode);
  int Fd() const { return fd_.Get(); }
  const std::string &Target() const { return target_; }
  // Closes the file and checks that the last writes reached it. Says why not.
  bool Close();
  // Closes the file and renames it onto its target. An existing target is replaced
  // only when replace is set; otherwise it is refused as "already exists".
  // Says why not.
  bool Commit(bool replace);
  // Ends the ownership of a committed target once the whole run succeeded.
  void Keep();
  // Takes the output away: the temporary file, or the target once committed
  // (when a later file of the same run failed).
  void Discard();
  // What the last Create, Close or Commit that failed met, for a front end
  // that says it in its own words (the message is on stderr too).
  enum Failure { NoFailure, CreateFailed, WriteFailed, TargetExists, RenameFailed, InterruptedFailure };
  Failure LastFailure() const { return failure_; }
  const std::string &FailureDetail() const { return failureDetail_; }

 private:
  std::string target_;
  std::string temporary_;
  FileDescriptor fd_;
  bool committed_;
  bool holding_;  // counted in OutputsPending
  Failure failure_;
  std::string failureDetail_;  // the system's reason
  void Hold(bool on);
  void Failed(Failure failure);
};

// Refuses a target that exists and may not be replaced: a folder or other
// non-file always, a file without --force. Says why on stderr.
bool CheckTarget(const std::string &target, bool force);

#endif
