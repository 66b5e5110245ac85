#ifndef CORVANE_FERNHOOK_FHCOMMAND_H
#define CORVANE_FERNHOOK_FHCOMMAND_H

// A sync command travels as its class identifier followed by its body, with
// nothing else around it. The factory turns an identifier read from the
// wire into a command of the right class.
#include <memory>
#include <string>

#include "ByteArrayVariant.h"
#include "Guid.h"

class FHCommand {
public:
    virtual ~FHCommand() {}

    // The body, without the identifier.
    virtual void write(CMGOutputStream& out) const = 0;
    virtual void read(CMGInputStream& in) = 0;
    virtual const Guid& getClassID() const = 0;
    virtual std::string toString() const = 0;
    // Raises the exception write would raise (a text too long for its
    // form), before anything is written, so a refused command leaves the
    // stream as it was.
    virtual void checkWritable() const {}

    // The identifier of the last command read.
    static Guid m_classID;
};

// A command that names the server's folder and the sync session; each
// command says whether and where its body carries them.
class FHBasicCommand : public FHCommand {
public:
    const CByteArrayVariant& getFolderId() const { return m_folderId; }
    const CByteArrayVariant& getSessionId() const { return m_sessionId; }
    void setFolderId(const CByteArrayVariant& id) { m_folderId = id; }
    void setSessionId(const CByteArrayVariant& id) { m_sessionId = id; }

protected:
    CByteArrayVariant m_folderId;
    CByteArrayVariant m_sessionId;
};

struct CommandFactoryEntry {
    const Guid* classId;
    FHCommand* (*create)();
};

// One row per command class, in the order of the identifier table.
extern const CommandFactoryEntry CommandFactoryTable[];
extern const size_t kCommandFactoryRows;

// The identifier, then the body; a command that cannot be written in full
// is refused before its identifier.
void WriteFHCommand(CMGOutputStream& out, const FHCommand& command);
// A new command of the class the identifier names, read from the stream; a
// short or malformed body raises its exception. An unknown identifier is
// logged and gives none: the rest of the message is then unread and must be
// dropped, since it cannot be told where the next command would start.
std::unique_ptr<FHCommand> ReadFHCommand(CMGInputStream& in);

#endif
