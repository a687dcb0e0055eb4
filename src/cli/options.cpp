#include "options.h"

#include <stdio.h>
#include <string.h>

#include "cli.h"

Options::Options(int argc, char **argv, const char *synopsis)
    : argc_(argc), argv_(argv), synopsis_(synopsis), index_(0), optionsEnded_(false), positional_(false),
      failed_(false), hasAttached_(false) {}

bool Options::Next() {
  if (failed_) return false;
  for (;;) {
    if (++index_ >= argc_) return false;
    current_ = argv_[index_];
    hasAttached_ = false;
    attached_.clear();
    if (!optionsEnded_ && current_ == "--") {
      optionsEnded_ = true;
      continue;
    }
    positional_ = optionsEnded_ || current_.size() < 2 || current_[0] != '-';
    name_ = current_;
    if (!positional_ && current_.compare(0, 2, "--") == 0) {
      size_t eq = current_.find('=');
      if (eq != std::string::npos) {
        name_ = current_.substr(0, eq);
        attached_ = current_.substr(eq + 1);
        hasAttached_ = true;
      }
    }
    return true;
  }
}

bool Options::Is(const char *shortName, const char *longName) const {
  return !positional_ && ((shortName && name_ == shortName) || (longName && name_ == longName));
}

bool Options::TakeValue(std::string *value) {
  if (hasAttached_) {
    *value = attached_;
    return true;
  }
  if (index_ + 1 >= argc_) {
    Usage(Format("option %s needs a value", name_.c_str()).c_str());
    return false;
  }
  *value = argv_[++index_];
  return true;
}

int Options::Usage(const char *message) {
  failed_ = true;
  Error("%s", message);
  fprintf(stderr, "usage: mendrel %s\nTry 'mendrel --help' for more information.\n", synopsis_);
  return ExitUsage;
}

int Options::UnknownOption() { return Usage(Format("unknown option %s", name_.c_str()).c_str()); }
