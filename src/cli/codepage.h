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

// Parses a --codepage value and makes it this run's code page (NameCodePage,
// and the lead bytes of a double-byte code page for the core's searches);
// says why not in *why.
bool SelectCodePage(const std::string &text, std::string *why);

// Whether the core's searches step over the double-byte characters of the
// selected code page (on while names are bytes of it).
void ReadLeadBytes(bool on);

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
