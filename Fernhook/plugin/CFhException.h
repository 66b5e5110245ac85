#ifndef CORVANE_FERNHOOK_CFHEXCEPTION_H
#define CORVANE_FERNHOOK_CFHEXCEPTION_H

#include <stdint.h>

#include <exception>
#include <string>

// The e-mail plugin's exception, also thrown by the mail store for its own
// rules: a number of the thrower's choosing (0, or the folder or object the
// failed call was about), a kind code and an optional message.
class CFhException : public std::exception {
public:
    CFhException(int32_t id, int32_t code, const char* message = nullptr)
        : m_Id(id), m_Code(code), m_HasMessage(message != nullptr), m_Message(message ? message : "")
    {
        m_What = "FhException";
        if (m_HasMessage)
            m_What += ": " + m_Message;
        m_What += " (" + std::to_string(m_Id) + "," + std::to_string(m_Code) + ")";
    }
    CFhException(int32_t id, int32_t code, const std::string& message)
        : CFhException(id, code, message.c_str()) {}

    const char* what() const noexcept override { return m_What.c_str(); }

    int32_t Id() const { return m_Id; }
    int32_t Code() const { return m_Code; }
    const std::string& Message() const { return m_Message; }

private:
    int32_t m_Id;
    int32_t m_Code;
    bool m_HasMessage;
    std::string m_Message;
    std::string m_What;
};

#endif
