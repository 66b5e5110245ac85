#ifndef CORVANE_SQLITE_CLTEXCEPTION_H
#define CORVANE_SQLITE_CLTEXCEPTION_H

#include <stdint.h>

#include <exception>
#include <string>

struct sqlite3;

// Every failure of the mail database layer: an SQLite result code (or one of
// the wrapper's own codes) and the text that goes with it.
class CLtException : public std::exception {
public:
    // Codes of the wrapper itself, beside SQLite's result codes.
    static constexpr int32_t kNullText = -1;      // a text column read as a string was NULL
    static constexpr int32_t kNoDatabase = 100;   // a statement or transaction without connection

    CLtException(int32_t code, std::string message)
        : m_Code(code), m_Message(std::move(message)) {}

    // The code with SQLite's current error text of the connection; empty text
    // when there is no connection. An I/O error (or a journal that could not
    // be opened) that a write-protected database file or a full disk caused
    // is SQLITE_READONLY or SQLITE_FULL, with the cause added to the text, so
    // that every reader of the code names it alike.
    static CLtException FromConnection(int32_t code, sqlite3* db);

    ~CLtException() override = default;
    const char* what() const noexcept override { return m_Message.c_str(); }

    int32_t Code() const { return m_Code; }
    const std::string& Message() const { return m_Message; }

private:
    int32_t m_Code;
    std::string m_Message;
};

#endif
