// Text in a Windows ANSI code page, read byte by byte. In the double-byte
// code pages (932, 936, 949, 950) a lead byte is followed by a trail byte
// that may equal '\\', '~' or another separator: searches step over such
// pairs. The lead-byte test comes from the caller (the system's own on
// Windows, none for single-byte text), so the core stays portable.
#ifndef MENDREL_ANSI_TEXT_H
#define MENDREL_ANSI_TEXT_H

typedef bool (*LeadByteTest)(unsigned char byte);

// Sets the test used by every search below; NULL (the start) means single-byte text.
void SetLeadByteTest(LeadByteTest test);

// The character after the one at p (p itself at the terminating NUL; a lead
// byte before the NUL counts as one byte).
const char *NextAnsiChar(const char *p);

// The last character c of s that is a whole character (never a trail byte), or NULL.
const char *FindLastAnsiChar(const char *s, char c);

// True when s ends with c as a whole character.
bool EndsWithAnsiChar(const char *s, char c);

// True when name is a device for Windows: CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$ or CONOUT$ in any case, alone or before an extension or
// trailing spaces, as Windows before 11 reads them.
bool IsWindowsDeviceName(const char *name);

// True when name holds a character that Windows refuses in a file name:
// 0-31 or any of < > : " / \ | ? *.
bool HasCharacterWindowsRefuses(const char *name);

// True when Windows creates name as a file of exactly that name: not empty,
// no refused character, no device name, and no trailing space or dot (which
// Windows drops).
bool IsWindowsFileName(const char *name);

#endif
