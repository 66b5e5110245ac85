#ifndef CORVANE_FERNHOOK_ERRORRESPONSE_H
#define CORVANE_FERNHOOK_ERRORRESPONSE_H

// The server ends a step of the sync with an error: a signed code, a text
// for the user and one for the log. It names no folder and no session.
#include <string>

#include "FHCommand.h"

class ErrorResponse : public FHCommand {
public:
    static const Guid CLASS_ID;

    ErrorResponse();

    short getErrorCode() const { return m_errorCode.getValue(); }
    // The low 16 bits are kept.
    void setErrorCode(int code) { m_errorCode.setValue(static_cast<short>(code)); }
    const std::string& getDisplayMessage() const { return m_displayMessage.getString(); }
    void setDisplayMessage(const std::string& text) { m_displayMessage.setString(text); }
    const std::string& getDebugMessage() const { return m_debugMessage.getString(); }
    void setDebugMessage(const std::string& text) { m_debugMessage.setString(text); }
    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }

    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    TVariant<short> m_errorCode;
    CStringVariant m_displayMessage;
    CStringVariant m_debugMessage;
    TVariant<int> m_reserved;
};

#endif
