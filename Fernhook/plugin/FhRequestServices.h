#ifndef CORVANE_FERNHOOK_FHREQUESTSERVICES_H
#define CORVANE_FERNHOOK_FHREQUESTSERVICES_H

#include <string>

// What the request handlers ask of the sync engine beyond the mail store:
// the engine knows the folders and their adapters, the handlers do not.
class CFhRequestServices {
public:
    // The folder of the item, 0 when there is none.
    virtual int FolderOfMessage(int messageId) = 0;
    // Writes the stored message as MIME into the file (truncated first);
    // false when the message or its folder's adapter is missing or the file
    // cannot be opened.
    virtual bool WriteMessageFile(int messageId, const std::string& path) = 0;
    // The message's deletion is stored: whatever the engine held of it as
    // a mail that does not read goes.
    virtual void MessageDeleted(int) {}

protected:
    ~CFhRequestServices() {}
};

#endif
