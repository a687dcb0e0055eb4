// A small GNU-style option reader: options and operands in any order,
// "--name value" and "--name=value", "--" ends the options.
#ifndef MENDREL_CLI_OPTIONS_H
#define MENDREL_CLI_OPTIONS_H

#include <string>

class Options {
 public:
  Options(int argc, char **argv, const char *synopsis);
  bool Next();
  bool Positional() const { return positional_; }
  const std::string &Value() const { return current_; }
  bool Is(const char *shortName, const char *longName) const;
  bool TakeValue(std::string *value);
  // Reports a usage error; returns the usage exit code.
  int Usage(const char *message);
  int UnknownOption();
  bool Failed() const { return failed_; }

 private:
  int argc_;
  char **argv_;
  const char *synopsis_;
  int index_;
  bool optionsEnded_;
  bool positional_;
  bool failed_;
  std::string current_;
  std::string name_;
  std::string attached_;
  bool hasAttached_;
};

#endif
