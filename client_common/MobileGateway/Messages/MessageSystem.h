#ifndef CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESYSTEM_H
#define CORVANE_MOBILEGATEWAY_MESSAGES_MESSAGESYSTEM_H

#include "ByteArray.h"
#include "Message.h"

// The begin and end markers that a session and its global session still owe
// the gateway. Building a chunk message spends them: a marker put on a
// message is cleared here, and the owners keep the cleared state.
struct CChunkMarkers {
    // The global session's first message is still to go.
    bool m_GlobalSessionBeginOwed = false;
    // The session's first message is still to go.
    bool m_SessionBeginOwed = false;
    // The global session should end with this stream; cleared once sent.
    bool m_GlobalSessionEndDue = false;
    // The session should end with this stream; cleared once sent.
    bool m_SessionEndDue = false;
};

// Making gateway messages and turning them into and out of the two byte
// blocks of a MSG packet.
class CMessageSystem {
public:
    enum SystemMessageFlags {
        SYSTEM_END_GLOBALSESSION = 0x01,
        SYSTEM_END_SESSION = 0x02
    };

    // A system message without cargo. *msg must be null.
    static DSRESULT CreateSystemMessage(CMessage** msg, uint32_t flags, const CMGString<char>* gid, int32_t reason,
                                        MGServiceID serviceId, SessionID sessionId);

    // The Sequence Flags of one chunk message of a stream: a whole
    // sub-sequence, with the begin markers owed on the first chunk and the
    // ends due on the last.
    static uint32_t ChunkSequenceFlags(bool first, bool last, CChunkMarkers& markers);
    // A chunk message of a session's output stream; the cargo takes the
    // bytes over (the caller's pointer is cleared; null: no bytes). *msg
    // must be null.
    static DSRESULT CreateChunkMessage(int32_t securitySequence, SequenceNum sequence, CByteArray*& bytes, bool first,
                                       bool last, const CMGString<char>* gid, SessionID sessionId,
                                       MGServiceID serviceId, int32_t reason, CChunkMarkers& markers, CMessage** msg);

    // The header block and the cargo bytes of a message (new arrays; the
    // cargo bytes share the cargo's buffer). Both outs must be null and stay
    // null on failure.
    static DSRESULT SendMSG(const CMessage& msg, CByteArray** header, CByteArray** cargo);
    // A message from the two blocks of a received MSG packet; the header's
    // Cargo Size becomes the total. *msg must be null and stays null on
    // failure.
    static DSRESULT ParseMSG(const CByteArray* header, const CByteArray* cargo, uint32_t totalCargoSize,
                             CMessage** msg);
    // MESSAGE_BADFORMAT when the bytes do not begin a message block; other
    // failures as the parser gives them. *header must be null; it may stay
    // null when the block holds no header.
    static DSRESULT ParseHeader(const CByteArray* bytes, CMessageHeader** header);
    // A cargo with a copy of the bytes, or none.
    static CMessageCargo* MakeCargo(const CByteArray* bytes);
};

#endif
