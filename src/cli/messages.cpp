// Messages of the mendrel tool: everything it says goes to stderr as
// "mendrel: <text>".
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "codepage.h"

unsigned NameCodePage = DefaultCodePage;

void Error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("mendrel: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}

std::string Format(const char *format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string LastErrorText() { return strerror(errno); }

void ReportCopyFailure(CopyResult result, const std::string &source, const std::string &target) {
  switch (result) {
    case CopyOk: break;
    case CopyWriteError: Error("%s: cannot write: %s", target.c_str(), LastErrorText().c_str()); break;
    case CopyReadError: Error("%s: cannot read: %s", source.c_str(), LastErrorText().c_str()); break;
    case CopyShortSource: Error("%s: the file shrank while it was read", source.c_str()); break;
    case CopyInterrupted: Error("interrupted"); break;
  }
}

int CloseStandardStreams(int status) {
  // As a shell expects of a tool: output that did not arrive is a failure.
  // A write that failed earlier (output past the buffer) left its reason
  // in errno, as no later call failed.
  bool failed = ferror(stdout) != 0;
  int error = failed ? errno : 0;
  errno = 0;
  if (fflush(stdout) != 0) failed = true;
  if (!error) error = errno;
  // Standard output closed before the start, with nothing written to it, is no failure.
  if (fclose(stdout) != 0 && !(errno == EBADF && !failed)) {
    failed = true;
    if (!error) error = errno;
  }
  if (failed) {
    if (error) Error("write error: %s", strerror(error));
    else Error("write error");
    status = ExitFailure;
  }
  if (ferror(stderr) || fclose(stderr) != 0) status = ExitFailure;
  return status;
}

std::string CountOf(uint64_t count, const char *one, const char *many) {
  return Format("%llu %s", (unsigned long long)count, count == 1 ? one : many);
}
