#include "codepage.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "ansi_text.h"
#include "cli.h"

#ifdef _WIN32
#include <windows.h>
#include "fileio.h"
#else
#include <iconv.h>
#endif

namespace {

// Length of the UTF-8 sequence that starts with lead, 0 for a byte that starts none.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool ValidUtf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length((unsigned char)text[i]);
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; k++)
      if (((unsigned char)text[i + k] & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

#ifndef _WIN32
std::string IconvName(unsigned codePage) { return "CP" + std::to_string(codePage); }

// Converts all of text, or nothing: false at the first byte that does not convert.
bool Convert(const char *to, const char *from, const std::string &text, std::string *out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return false;
  std::vector<char> buffer(text.size() * 4 + 16);
  char *in = const_cast<char *>(text.data());
  size_t inLeft = text.size();
  char *outp = buffer.data();
  size_t outLeft = buffer.size();
  bool ok = iconv(cd, &in, &inLeft, &outp, &outLeft) != (size_t)-1 &&
            iconv(cd, NULL, NULL, &outp, &outLeft) != (size_t)-1 && inLeft == 0;
  iconv_close(cd);
  if (ok) out->assign(buffer.data(), (size_t)(outp - buffer.data()));
  return ok;
}

bool ToCodePage(const std::string &utf8, unsigned codePage, std::string *out) {
  return Convert(IconvName(codePage).c_str(), "UTF-8", utf8, out);
}

bool FromCodePage(const std::string &bytes, unsigned codePage, std::string *out) {
  return Convert("UTF-8", IconvName(codePage).c_str(), bytes, out);
}
#else
bool ToCodePage(const std::string &utf8, unsigned codePage, std::string *out) {
  std::wstring wide = Widen(utf8);
  if (wide.empty()) {
    out->clear();
    return true;
  }
  // No best fit: a character the code page lacks must fail, not turn into
  // a look-alike. Some code pages refuse the flag; the round trip below
  // catches any substitution for them.
  BOOL usedDefault = FALSE;
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codePage, flags, wide.data(), (int)wide.size(), NULL, 0, NULL, &usedDefault);
  if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = WideCharToMultiByte(codePage, flags, wide.data(), (int)wide.size(), NULL, 0, NULL, NULL);
  }
  if (n <= 0 || usedDefault) return false;
  std::string bytes((size_t)n, '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), (int)wide.size(), &bytes[0], n, NULL, NULL);
  int back = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), NULL, 0);
  std::wstring again((size_t)(back > 0 ? back : 0), L'\0');
  if (back > 0) MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), &again[0], back);
  if (again != wide) return false;
  *out = bytes;
  return true;
}

bool FromCodePage(const std::string &bytes, unsigned codePage, std::string *out) {
  if (bytes.empty()) {
    out->clear();
    return true;
  }
  int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), NULL, 0);
  if (n <= 0) return false;
  std::wstring wide((size_t)n, L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(), &wide[0], n);
  *out = Narrow(wide);
  return true;
}
#endif

// Only a conversion that reads back as the same name counts: the stub's
// derived piece names must be the names the pieces were given.
bool EncodeExact(const std::string &name, unsigned codePage, std::string *out) {
  std::string back;
  return ToCodePage(name, codePage, out) && FromCodePage(*out, codePage, &back) && back == name;
}

// The lead bytes of the double-byte code pages, so that a trail byte equal
// to '\\' or '~' is never taken for one, as the stub reads the name.
bool LeadByte(unsigned char byte) {
#ifdef _WIN32
  return IsDBCSLeadByteEx(NameCodePage, byte) != 0;
#else
  switch (NameCodePage) {
    case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936: case 949: case 950: return byte >= 0x81 && byte <= 0xFE;
    default: return false;
  }
#endif
}

}  // namespace

bool CodePageAvailable(unsigned codePage) {
#ifdef _WIN32
  return IsValidCodePage(codePage) != 0;
#else
  iconv_t cd = iconv_open(IconvName(codePage).c_str(), "UTF-8");
  if (cd == (iconv_t)-1) return false;
  iconv_close(cd);
  return true;
#endif
}

bool SelectCodePage(const std::string &text, std::string *why) {
  char *end = NULL;
  unsigned long n = strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end || n == 0 || n > 65535) {
    *why = "--codepage takes a Windows code page number, e.g. 1252, 1250, 1251, 932";
    return false;
  }
  if (!CodePageAvailable((unsigned)n)) {
    *why = "code page " + text + " is not available here";
    return false;
  }
  NameCodePage = (unsigned)n;
  ReadLeadBytes(true);
  return true;
}

void ReadLeadBytes(bool on) { SetLeadByteTest(on ? LeadByte : NULL); }

EncodeResult EncodeName(const std::string &name, unsigned codePage, std::string *stored, std::string *character) {
  if (!ValidUtf8(name)) return NotUtf8;
  if (EncodeExact(name, codePage, stored)) return Encoded;
  // Which character: the first one that does not convert on its own.
  for (size_t i = 0; i < name.size();) {
    size_t n = Utf8Length((unsigned char)name[i]);
    std::string one = name.substr(i, n), ignored;
    if (!EncodeExact(one, codePage, &ignored)) {
      *character = one;
      return Unrepresentable;
    }
    i += n;
  }
  *character = "";
  return Unrepresentable;
}

bool DecodeName(const std::string &stored, unsigned codePage, std::string *name) {
  return FromCodePage(stored, codePage, name);
}

std::string ShownName(const std::string &stored, unsigned codePage) {
  std::string name;
  if (DecodeName(stored, codePage, &name)) return name;
  std::string shown;
  for (unsigned char c : stored) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += (char)c;
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", c);
      shown += escape;
    }
  }
  return shown;
}

std::string CodePointText(const std::string &character) {
  const unsigned char *b = (const unsigned char *)character.data();
  unsigned long cp = 0;
  switch (character.size()) {
    case 1: cp = b[0]; break;
    case 2: cp = ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu); break;
    case 3: cp = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu); break;
    case 4: cp = ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu); break;
    default: return "";
  }
  char text[16];
  snprintf(text, sizeof text, "U+%04lX", cp);
  return text;
}
