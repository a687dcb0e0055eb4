// The commands' options, read with getopt_long from one table per command
// (in options.cpp): short options bundled (-fq) and with their value
// attached (-n3), long ones shortened while unambiguous (--forc) and with
// "=value", options and operands in any order, "--" ends the options.
#ifndef MENDREL_CLI_OPTIONS_H
#define MENDREL_CLI_OPTIONS_H

#include <getopt.h>

#include <string>
#include <vector>

struct OptionSpec;

class Options {
 public:
  // command: "split", "info" or "join", or "mendrel" for the tool's own
  // options before a command.
  Options(int argc, char **argv, const char *command);
  // The next option or operand, in the order given; false at the end or
  // after a usage error (then reported, and Failed()).
  bool Next();
  bool Positional() const { return positional_; }
  const std::string &Value() const { return current_; }
  // Whether the current option is this one ("-o", "--output"; either may be NULL).
  bool Is(const char *shortName, const char *longName) const;
  bool TakeValue(std::string *value);
  // Reports a usage error with the command's usage line; returns the usage exit code.
  int Usage(const char *message);
  int UnknownOption();
  bool Failed() const { return failed_; }
  // Whether the arguments ask for the help (-h, --help or a prefix of it)
  // anywhere among the options, whatever else they hold.
  static bool AsksForHelp(int argc, char **argv, const char *command);

 private:
  int Read(int *longIndex);
  void ReportBadOption(int code, const char *element);

  int argc_;
  char **argv_;
  std::string command_;
  const OptionSpec *specs_;
  std::string shorts_;
  std::vector<struct option> longs_;
  bool failed_;
  bool positional_;
  bool ended_;
  bool midBundle_;
  int operandIndex_;
  const OptionSpec *currentSpec_;
  std::string current_;
};

// "mendrel: <message>" and the command's usage line on stderr; returns the
// usage exit code.
int UsageError(const char *command, const char *message);

#endif
