#ifndef CORVANE_UTILS_INIPARSER_H
#define CORVANE_UTILS_INIPARSER_H

#include <stddef.h>

#include <functional>
#include <string>

// A small reader of INI text files: finds one key in one section and converts
// its value. Every call opens, scans and closes the whole file.
//
// Lines are read in pieces of at most 129 characters. A longer line keeps
// the kind its first piece gives it: the rest of a comment is comment, a
// value is cut after the first piece, a key or header cut short matches
// nothing. Blank lines and lines starting with '#', '%' or ';' are skipped;
// a line starting with '[' becomes the current section as a whole (so
// "[Server]" matches the section "Server" ignoring case, "[Server] ;x" does
// not). Lines before the first header belong to the section "". A key line
// is "key = value"; the value loses everything from its last ';' unless a
// '"' follows that ';'. Keys compare ignoring case. A NUL byte is a byte of
// its line like any other.

// What IniParser_GetValue writes to `result` for each `type`:
//   0     text, at most 127 characters and a zero (the buffer holds 128
//         bytes); a value starting with '"' loses its first and last character
//   1     decimal integer as one signed byte
//   2..5  decimal integer as int32_t
//   6     floating-point number as double
//   7     int32_t 1 when the value starts with 't' or 'y' (any case), else 0
//   8     integers separated by blanks, commas or tabs, one int32_t each, at
//         most maxCount of them; the entries beyond the last one are untouched
struct IniRequest {
    const char* key;
    void* result;
    int type;
    int maxCount;
};

// Returns how many lines of the section carry the key (the result holds the
// value of the last one) or 0 when none does; -1 when the file cannot be
// opened, an argument is null, or a match has a type outside 0..8; -2 after a
// read error on the file.
int IniParser_GetValue(const char* path, const char* section, const IniRequest* request);
int IniParser_GetValue(const char* path, const char* section, const char* key, void* result, int type,
                       int maxCount = 0);

// The longest line, line end excluded, that the reader takes whole: a
// longer one is read in pieces as said above.
const size_t kIniMaxLineCharacters = 129;

// One line of a text as the reader takes it, for a check that tells a
// person where the reader would take a line otherwise than meant.
struct IniLineInfo {
    enum Kind { kBlank, kComment, kHeader, kKey };
    int number = 0;          // from 1
    Kind kind = kBlank;
    bool cut = false;        // read in pieces after its first non-blank one
    bool hasEquals = false;  // kKey: the key's '=' came in the piece read
    bool inSection = false;  // the asked section is the current one after it
    std::string header;      // kHeader: from the '[' on, as matched
    std::string key;         // kKey: as compared
    std::string text;        // the whole line without its line end
};

// Calls visit for each line of the text, in order, with the section asked
// for as IniParser_GetValue is asked for it.
void IniParser_Lines(const std::string& text, const char* section,
                     const std::function<void(const IniLineInfo&)>& visit);

// Rewrites the file with the key of the section set to value, adding the key,
// and the section when needed. The new text goes to a temporary file beside
// the file, which replaces the file only once it is completely written: on
// any failure the file is left as it was. Returns 0 on success, -1 on failure
// (missing file, a key or value that the reader could not read back).
int IniParser_SetValue(const char* path, const char* section, const char* key, const char* value);

#endif
