// mendrel: splits a file into a self-joining set, shows what a set holds,
// and joins a set without Windows.
#include <stdio.h>
#include <string.h>

#include "build_config.h"
#include "cli.h"
#include "fileio.h"

#ifndef MENDREL_VERSION
#define MENDREL_VERSION "0.1.0"
#endif

namespace {

void PrintHelp() {
  printf(
      "usage: mendrel split FILE [--size SIZE | --pieces N] [--scheme long|short]\n"
      "                    [--kind counted|sized] [--stub PATH] [-o DIR] [--force]\n"
      "       mendrel info PATH\n"
      "       mendrel join PATH [-o DIR|FILE] [--force]\n"
      "\n"
      "split   writes the self-joining file (the joining stub, a header and the\n"
      "        first piece's data) and the further pieces into DIR (default: the\n"
      "        current folder).\n"
      "          -s, --size SIZE   largest size of every written file, the stub and\n"
      "                            headers included: bytes, or with k, M or G\n"
      "                            (powers of 1024); presets 1.2M, 1.44M (1457664\n"
      "                            bytes) and 2.88M. Default 1.44M.\n"
      "          -n, --pieces N    N pieces (1 to 255) of near-equal data instead\n"
      "          --scheme long     report.doc.1.exe, report.doc.2.vrk, ... (default)\n"
      "          --scheme short    REPORT~1.EXE, REPORT~2.vrk, ... (8.3 names)\n"
      "          --kind counted    headers record the piece count (default)\n"
      "          --kind sized      pieces are taken until the size is reached\n"
      "          --stub PATH       stub image to put in front (default: built in)\n"
      "info    shows a set's kind, name, size, piece count and naming, and for\n"
      "        every expected piece whether it is present and accepted. PATH is\n"
      "        the self-joining file or one of its pieces.\n"
      "join    rebuilds the file in DIR (default: the current folder) under its\n"
      "        stored name, or as FILE. Nothing is written unless every piece is\n"
      "        present and accepted, and the result has the recorded size.\n"
      "\n"
      "common options:\n"
      "  -o, --output      where to write\n"
      "  -f, --force       replace existing output files (never a piece of the set)\n"
      "  -q, --quiet       no progress bar\n"
      "  -v, --verbose     (split) list the files written\n"
      "  -h, --help        this text\n"
      "  -V, --version     version and built-in stub\n"
      "\n"
      "Exit status: 0 success (info: the set is complete), 1 failure, 2 usage error.\n");
}

void PrintVersion() {
  uint32_t size = 0;
  printf("mendrel %s\n", MENDREL_VERSION);
  if (EmbeddedStub(&size)) printf("built-in stub: %u bytes\n", (unsigned)size);
  else printf("built-in stub: none (split needs --stub)\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    Error("no command given");
    fprintf(stderr, "usage: mendrel split|info|join ...\nTry 'mendrel --help' for more information.\n");
    return ExitUsage;
  }
  const char *command = argv[1];
  if (!strcmp(command, "-h") || !strcmp(command, "--help") || !strcmp(command, "help")) {
    PrintHelp();
    return ExitOk;
  }
  if (!strcmp(command, "-V") || !strcmp(command, "--version")) {
    PrintVersion();
    return ExitOk;
  }
  for (int i = 2; i < argc && strcmp(argv[i], "--"); i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      PrintHelp();
      return ExitOk;
    }
  }
  InstallInterruptHandlers();
  if (!strcmp(command, "split")) return RunSplit(argc - 1, argv + 1);
  if (!strcmp(command, "info")) return RunInfo(argc - 1, argv + 1);
  if (!strcmp(command, "join")) return RunJoin(argc - 1, argv + 1);
  Error("unknown command \"%s\"", command);
  fprintf(stderr, "usage: mendrel split|info|join ...\nTry 'mendrel --help' for more information.\n");
  return ExitUsage;
}
