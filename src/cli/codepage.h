// The stored file name is a byte string that the joining stub reads in the
// ANSI code page of the Windows it runs on; the tool's own strings are
// UTF-8 (on Windows, UTF-16 at the system's edge). These convert between
// the two with the platform's converter and never substitute a look-alike.
#ifndef MENDREL_CLI_CODEPAGE_H
#define MENDREL_CLI_CODEPAGE_H

#include <string>

// Western European: French, English and German Windows, the stub's languages.
const unsigned DefaultCodePage = 1252;

bool CodePageAvailable(unsigned codePage);

// Parses a --codepage value; says why not in *why.
bool ParseCodePage(const std::string &text, unsigned *codePage, std::string *why);

enum EncodeResult { Encoded, NotUtf8, Unrepresentable };
// UTF-8 name -> the code page's bytes. On Unrepresentable, *character is
// the first character that the code page lacks (UTF-8).
EncodeResult EncodeName(const std::string &name, unsigned codePage, std::string *stored, std::string *character);

// The code page's bytes -> UTF-8; false when some bytes do not decode.
bool DecodeName(const std::string &stored, unsigned codePage, std::string *name);

// For messages and `info`: the decoded name, or, when it does not decode,
// the name with every byte outside printable ASCII shown as \xNN.
std::string ShownName(const std::string &stored, unsigned codePage);

// "U+00E9"
std::string CodePointText(const std::string &character);

#endif
