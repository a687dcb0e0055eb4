// Where the later pieces of a split file lie and what they are called:
// the pieces' folder, the naming scheme (long "<name>.<n>.vrk" or short
// "<base>~<n>.vrk") and each piece's path. Portable; the shell's display
// names come in through a callback.
#ifndef MENDREL_NAMING_H
#define MENDREL_NAMING_H

#include <stdint.h>

const int PathCapacity = 260;  // MAX_PATH

// Gives the display (long, on-disk) name of path's last component into out (PathCapacity chars);
// returns false when it has none (the caller then keeps the component as the path writes it).
typedef bool (*ShellDisplayNameFn)(void *context, const char *path, char *out);

struct PieceNaming {
  char Folder[PathCapacity];
  bool ShortScheme;
  char Base[PathCapacity];
};

// Folder of the self path in long form (Windows paths, backslashes; UNC
// server and share kept as written). When the long form would not fit in
// PathCapacity, the folder is kept as the self path writes it.
void BuildPiecesFolder(const char *selfPath, ShellDisplayNameFn displayName, void *context, PieceNaming *naming);

// Long scheme when the display name ends in '.', zero or more digits, '.'
// and a last part; short scheme otherwise, with Base the display name ended
// at its last '~' (the whole name when it holds none).
void DetectNamingScheme(const char *selfDisplayName, const char *headerName, PieceNaming *naming);

// Forms piece n's path (n >= 2) into piecePath (PathCapacity); false, with piecePath left empty,
// when the path would need more than 259 characters. Short scheme from piece 10 on: Base cut to
// 8 - 1 - digits(n) characters when longer (REPOR~10.vrk, REPO~100.vrk).
// An empty Folder gives the file name alone.
bool FormatPiecePath(const PieceNaming &naming, uint32_t n, char *piecePath);

// Piece n's file name alone, without Folder (the splitter names its output
// with it); same rules and limit as FormatPiecePath.
bool FormatPieceFileName(const PieceNaming &naming, uint32_t n, char *pieceName);

// The part of piecePath behind its last backslash; the whole text when it holds none.
const char *PieceFileName(const char *piecePath);

#endif
