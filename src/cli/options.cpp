/*
 * Turns a command's option table into the inputs of getopt_long and hands back options and
 * operands one at a time. The constructor builds the short string and the long array, Next() reads
 * one element and records it, and Is(), Value() and TakeValue() then answer about that element.
 * The scan position and the option's value live in getopt's globals, so two scans cannot be
 * interleaved, and a value has to be taken before the next call of Next(). A usage error sets
 * failed_, after which Next() returns false.
 */
#include "options.h"

#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "usage_text.h"

struct OptionSpec {
  char Short;  // 0 for a long option only
  const char *Long;
  bool TakesValue;
};

namespace {

// The tables end with an entry without a name.
const OptionSpec SplitOptions[] = {
    {'s', "size", true},     {'n', "pieces", true},  {0, "scheme", true},  {0, "kind", true},
    {0, "codepage", true},   {0, "name", true},      {0, "stub", true},    {'o', "output", true},
    {'f', "force", false},   {'q', "quiet", false},  {'v', "verbose", false}, {'h', "help", false},
    {0, NULL, false}};
const OptionSpec InfoOptions[] = {{0, "codepage", true}, {'h', "help", false}, {0, NULL, false}};
const OptionSpec JoinOptions[] = {{'o', "output", true}, {0, "codepage", true}, {'f', "force", false},
                                  {'q', "quiet", false}, {0, "no-verify", false}, {'h', "help", false},
                                  {0, NULL, false}};
const OptionSpec ToolOptions[] = {{'h', "help", false}, {'V', "version", false}, {0, NULL, false}};

// Any name but the three commands gets the tool's own options, so "mendrel" needs no case here.
const OptionSpec *TableOf(const std::string &command) {
  if (command == "split") return SplitOptions;
  if (command == "info") return InfoOptions;
  if (command == "join") return JoinOptions;
  return ToolOptions;
}

// Long options come back as this plus their index, short ones as their letter.
const int LongBase = 256;

}  // namespace

// The general usage line stands unless UsageLines has an entry for the command.
int UsageError(const char *command, const char *message) {
  Error("%s", message);
  const char *usage = "usage: mendrel split|info|join ...\n";
  for (const UsageLine &line : UsageLines)
    if (!strcmp(line.Command, command)) usage = line.Text;
  fputs(usage, stderr);
  fputs("Try 'mendrel --help' for more information.\n", stderr);
  return ExitUsage;
}

// Scanning starts at argv[1]; element 0 is taken to be the command's name. For "join" the loop
// below makes shorts_ "-:o:fqh".
Options::Options(int argc, char **argv, const char *command)
    : argc_(argc), argv_(argv), command_(command), specs_(TableOf(command)), failed_(false), positional_(false),
      ended_(false), midBundle_(false), operandIndex_(0), currentSpec_(NULL) {
  // "-": operands come back in their place, as code 1; ":": a missing value
  // comes back as ':' rather than '?'.
  shorts_ = "-:";
  for (const OptionSpec *s = specs_; s->Long; s++) {
    if (s->Short) {
      shorts_ += s->Short;
      if (s->TakesValue) shorts_ += ':';
    }
    // With a NULL flag getopt_long returns the last field: --codepage of "join", at index 1, comes
    // back as 257, clear of every letter and of the codes 1, ':' and '?'.
    struct option o = {s->Long, s->TakesValue ? required_argument : no_argument, NULL, LongBase + (int)(s - specs_)};
    longs_.push_back(o);
  }
  // getopt_long finds the end of the array by this all-zero entry.
  struct option end = {NULL, 0, NULL, 0};
  longs_.push_back(end);
  // 0 starts a new scan on both the C library's and mingw-w64's getopt;
  // the messages are ours.
  optind = 0;
  opterr = 0;
}

int Options::Read(int *longIndex) {
  return getopt_long(argc_, argv_, shorts_.c_str(), longs_.data(), longIndex);
}

// Bad options do not stop this scan, since their codes match neither test. A "-h" that is another
// option's value (-o -h) or that follows "--" does not count. The scan moves optind, which the
// next constructor sets back.
bool Options::AsksForHelp(int argc, char **argv, const char *command) {
  Options scan(argc, argv, command);
  int code, longIndex = -1;
  while ((code = scan.Read(&longIndex)) != -1) {
    if (code == 'h' || (code >= LongBase && scan.specs_[code - LongBase].Short == 'h')) return true;
  }
  return false;
}

bool Options::Next() {
  if (failed_) return false;
  if (ended_) {
    if (operandIndex_ >= argc_) return false;
    positional_ = true;
    current_ = argv_[operandIndex_++];
    return true;
  }
  // Which element getopt reads now, for the messages: none while it is
  // inside a bundle of short options.
  int at = optind == 0 ? 1 : optind;
  const char *element = midBundle_ || at >= argc_ ? NULL : argv_[at];
  int longIndex = -1;
  int code = Read(&longIndex);
  midBundle_ = false;
  if (code == -1) {
    ended_ = true;  // "--" or the end: what follows are operands
    operandIndex_ = optind;
    // Recurses once at most: ended_ is set, so the call takes the operand branch above.
    return Next();
  }
  if (code == 1) {
    positional_ = true;
    current_ = optarg;
    return true;
  }
  if (code == '?' || code == ':') {
    ReportBadOption(code, element);
    return false;
  }
  positional_ = false;
  currentSpec_ = NULL;
  if (code >= LongBase) {
    currentSpec_ = &specs_[code - LongBase];
  } else {
    for (const OptionSpec *s = specs_; s->Long; s++)
      if (s->Short == code) currentSpec_ = s;
    // getopt leaves optind on the element while letters remain in it: after the f of "-fq" it
    // still equals at, after the q it has moved on.
    midBundle_ = optind == at;
  }
  // The name is the table's, not the one typed: "--forc" becomes "-f", "--no-ver" becomes
  // "--no-verify".
  current_ = currentSpec_->Short ? std::string("-") + currentSpec_->Short : "--" + std::string(currentSpec_->Long);
  return true;
}

// getopt does not say why it refused a long option, so the prefix search is done again here to
// choose the message.
void Options::ReportBadOption(int code, const char *element) {
  if (!element || strncmp(element, "--", 2) != 0) {
    Usage(code == ':' ? Format("option -%c needs a value", optopt).c_str()
                      : Format("unknown option -%c", optopt).c_str());
    return;
  }
  std::string given = element + 2;
  size_t equals = given.find('=');
  std::string name = given.substr(0, equals);
  std::vector<const OptionSpec *> matches;
  for (const OptionSpec *s = specs_; s->Long; s++) {
    // An exact name wins over longer names that begin with it. Otherwise "--s" of "split" collects
    // --size, --scheme and --stub and is ambiguous.
    if (name == s->Long) {
      matches.assign(1, s);
      break;
    }
    if (!strncmp(s->Long, name.c_str(), name.size())) matches.push_back(s);
  }
  if (matches.size() > 1) {
    std::string list;
    for (const OptionSpec *s : matches) list += std::string(list.empty() ? "" : ", ") + "--" + s->Long;
    Usage(Format("option --%s is ambiguous (%s)", name.c_str(), list.c_str()).c_str());
  } else if (matches.size() == 1 && equals != std::string::npos && !matches[0]->TakesValue) {
    Usage(Format("option --%s takes no value", matches[0]->Long).c_str());
  } else if (matches.size() == 1 && matches[0]->TakesValue) {
    Usage(Format("option --%s needs a value", matches[0]->Long).c_str());
  } else {
    Usage(Format("unknown option --%s", name.c_str()).c_str());
  }
}

bool Options::Is(const char *shortName, const char *longName) const {
  // currentSpec_ still points at the previous option while an operand is current, so positional_
  // has to be tested too.
  if (positional_ || !currentSpec_) return false;
  // A long-only option has 0 as its letter; without the test of Short a bare "-" would match it.
  bool shortMatch = shortName && currentSpec_->Short && shortName[0] == '-' && shortName[1] == currentSpec_->Short &&
                    !shortName[2];
  bool longMatch = longName && !strncmp(longName, "--", 2) && !strcmp(longName + 2, currentSpec_->Long);
  return shortMatch || longMatch;
}

bool Options::TakeValue(std::string *value) {
  if (positional_ || !currentSpec_ || !currentSpec_->TakesValue || !optarg) {
    Usage(Format("option %s takes no value", current_.c_str()).c_str());
    return false;
  }
  *value = optarg;
  return true;
}

int Options::Usage(const char *message) {
  failed_ = true;
  return UsageError(command_.c_str(), message);
}

int Options::UnknownOption() { return Usage(Format("unknown option %s", current_.c_str()).c_str()); }
