// Where the later pieces of a split file lie and what they are called:
// the pieces' folder, the naming scheme (long "<name>.<n>.vrk" or short
// "<base>~<n>.vrk"), the names of a set that a browser or Explorer renamed,
// and each piece's path. Portable; the shell's display names come in
// through a callback.
#ifndef MENDREL_NAMING_H
#define MENDREL_NAMING_H

#include <stdint.h>

const int PathCapacity = 260;  // MAX_PATH

// Gives the display (long, on-disk) name of path's last component into out (PathCapacity chars);
// returns false when it has none (the caller then keeps the component as the path writes it).
typedef bool (*ShellDisplayNameFn)(void *context, const char *path, char *out);

// Which names a later piece is looked for under.
enum PieceSearch {
  // The scheme read from the self-joining file's name: one name a piece.
  SearchOwnScheme,
  // The self-joining file is "<Name>.1<Inserted>.exe": its own scheme
  // decides when its piece 2 exists, else SearchRenamed (the join settles it).
  SearchUndecided,
  // "<Name>.<n><Inserted>.vrk" first, then "<Name>.<n>.vrk".
  SearchRenamed
};

struct PieceNaming {
  char Folder[PathCapacity];
  bool ShortScheme;
  char Base[PathCapacity];
  PieceSearch Search;
  // What a browser (" (1)") or Explorer (" - Copy") put before the self-joining
  // file's extension; empty under SearchOwnScheme.
  char Inserted[PathCapacity];
};

// Folder of the self path in long form (Windows paths, backslashes; UNC
// server and share kept as written). When the long form would not fit in
// PathCapacity, the folder is kept as the self path writes it.
void BuildPiecesFolder(const char *selfPath, ShellDisplayNameFn displayName, void *context, PieceNaming *naming);

// Long scheme when the display name ends in '.', zero or more digits, '.'
// and a last part; short scheme otherwise, with Base the display name ended
// at its last '~' (the whole name when it holds none). SearchUndecided, with
// Inserted, when the display name is the long-scheme name "<headerName>.1.exe"
// with something inserted before ".exe" (matched regardless of case);
// SearchOwnScheme otherwise.
void DetectNamingScheme(const char *selfDisplayName, const char *headerName, PieceNaming *naming);

// Whether fileName is the long-scheme name "<headerName>.<n><extension>"
// with something inserted before the extension (matched regardless of
// case); the insertion into inserted (PathCapacity), left as it was when not.
bool FindInsertion(const char *fileName, const char *headerName, uint32_t n, const char *extension, char *inserted);

// The own scheme's piece 2 is absent: the pieces are looked for under the
// long-scheme names of headerName, with Inserted and then without.
void SettleRenamedSearch(PieceNaming *naming, const char *headerName);

// How many names a later piece is looked for under: 2 under SearchRenamed, else 1.
int PieceNameCount(const PieceNaming &naming);

// Forms piece n's path (n >= 2) into piecePath (PathCapacity); false, with piecePath left empty,
// when the path would need more than 259 characters. Short scheme from piece 10 on: Base cut to
// 8 - 1 - digits(n) characters when longer (REPOR~10.vrk, REPO~100.vrk).
// An empty Folder gives the file name alone. which (below PieceNameCount) picks the name
// under SearchRenamed: 0 with the insertion, 1 without; the own scheme's name otherwise.
bool FormatPiecePath(const PieceNaming &naming, uint32_t n, char *piecePath, int which = 0);

// Piece n's file name alone, without Folder (the splitter names its output
// with it); same rules and limit as FormatPiecePath.
bool FormatPieceFileName(const PieceNaming &naming, uint32_t n, char *pieceName);

// The part of piecePath behind its last backslash; the whole text when it holds none.
const char *PieceFileName(const char *piecePath);

#endif
