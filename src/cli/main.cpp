// mendrel: splits a file into a self-joining set, shows what a set holds,
// and joins a set without Windows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "build_config.h"
#include "cli.h"
#include "codepage.h"
#include "fileio.h"
#include "help_text.h"
#include "options.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef MENDREL_VERSION
#define MENDREL_VERSION "0.1.0"
#endif

namespace {

void PrintHelp() { fputs(HelpText, stdout); }

void PrintVersion() {
  uint32_t size = 0;
  printf("mendrel %s\n", MENDREL_VERSION);
  if (EmbeddedStub(&size)) printf("built-in stub: %u bytes\n", (unsigned)size);
  else printf("built-in stub: none (split needs --stub)\n");
  // Where the license and the changelog are, in the sources and installed.
  printf("Copyright (c) 2026 Mendrel developers\n"
         "License: MIT, in LICENSE (installed as share/doc/mendrel/copyright)\n"
         "Changes: CHANGELOG.md (installed as share/doc/mendrel/changelog.gz)\n");
}

}  // namespace

int Main(int argc, char **argv) {
  if (argc < 2) return UsageError("mendrel", "no command given");
  const char *command = argv[1];
  if (command[0] == '-' && command[1]) {
    // The tool's own options come before any command.
    Options options(2, argv, "mendrel");
    while (options.Next()) {
      if (options.Is("-h", "--help")) {
        PrintHelp();
        return ExitOk;
      }
      if (options.Is("-V", "--version")) {
        PrintVersion();
        return ExitOk;
      }
    }
    if (options.Failed()) return ExitUsage;
    return UsageError("mendrel", "no command given");
  }
  bool known = !strcmp(command, "split") || !strcmp(command, "info") || !strcmp(command, "join");
  if (!strcmp(command, "help") || (known && Options::AsksForHelp(argc - 1, argv + 1, command))) {
    PrintHelp();
    return ExitOk;
  }
  if (!known) return UsageError("mendrel", Format("unknown command \"%s\"", command).c_str());
  InstallInterruptHandlers();
  if (!strcmp(command, "split")) return RunSplit(argc - 1, argv + 1);
  if (!strcmp(command, "info")) return RunInfo(argc - 1, argv + 1);
  return RunJoin(argc - 1, argv + 1);
}

#ifdef _WIN32
namespace {
UINT SavedConsoleOutput = 0;
void RestoreConsole() { SetConsoleOutputCP(SavedConsoleOutput); }
}  // namespace

// Arguments come as UTF-16 and go on as UTF-8, the tool's own strings; the
// file functions turn them back into UTF-16 (fileio.cpp). A console shows
// the UTF-8 output for as long as the tool runs.
int wmain(int argc, wchar_t **wargv) {
  // Names are stored and read in the system's ANSI code page unless
  // --codepage says another: the one the stub reads them in on this Windows.
  if (CodePageAvailable(GetACP())) {
    NameCodePage = GetACP();
    ReadLeadBytes(true);
  }
  std::vector<std::string> args((size_t)argc);
  for (int i = 0; i < argc; i++) args[i] = Narrow(wargv[i]);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(NULL);
  SavedConsoleOutput = GetConsoleOutputCP();
  if (SavedConsoleOutput && SavedConsoleOutput != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) atexit(RestoreConsole);
  return CloseStandardStreams(Main(argc, argv.data()));
}
#else
int main(int argc, char **argv) {
  int status = CloseStandardStreams(Main(argc, argv));
  // Every output file is gone by now: the signal may end the tool.
  ReraiseInterrupt();
  return status;
}
#endif
