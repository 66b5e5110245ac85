#ifndef CORVANE_IPPIPE_IPPIPEIMPLEMENTOR_H
#define CORVANE_IPPIPE_IPPIPEIMPLEMENTOR_H

#include <stdint.h>

#include "ByteArray.h"
#include "IPPipeTags.h"
#include "PipeSecurity.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "String.h"
#include "StringBuffer.h"
#include "Vector.h"

class CIPPipeParser;

// Codes of the credential elements the gateway asks for.
enum {
    IPPIPECRED_UNKNOWN = 0,
    IPPIPECRED_USR = 1,
    IPPIPECRED_PWD = 2,
    IPPIPECRED_IP = 3,
    IPPIPECRED_MDN = 4,
    IPPIPECRED_IMEI = 5,
    IPPIPECRED_IMSI = 6,
};

// A list of lists of credential element codes, one list per credential.
typedef CVector<CVector<int>*> CIPPipeCredentialDefinition;

// What the last received frame said. The kind is the tag number of the
// packet's outer tag; only the fields of that kind are filled. The record
// owns its strings, arrays and the credential definition; a reader that
// takes one clears the field.
struct IPPipeReceivedMessage {
    struct ConMsgData {
        uint32_t m_status;
        uint32_t m_pingInterval;
        uint32_t m_pingIncrement;
        uint32_t m_pingDecrement;
        uint32_t m_pingMaximum;
        uint32_t m_pingMinimum;
        CMGString<char>* m_redirectServer;
        CIPPipeCredentialDefinition* m_authcredentials;
    };
    struct AuthMsgData {
        uint32_t m_status;
        // 1 from the start of the answer; the inner block's STAT replaces it.
        uint32_t m_type;
        CByteArray* m_serverRSAKey;
        CByteArray* m_clientNonce;
        CByteArray* m_serverNonce;
        // The enciphered inner block, kept until the data block has been read.
        CByteArray* m_innerBlock;
        uint32_t m_error;
        CMGString<char>* m_resultsdescription;
    };
    struct MessageData {
        CByteArray* m_header;
        CByteArray* m_data;
        uint32_t m_dataLength;
    };
    struct PingData {
        uint32_t m_interval;
    };
    struct NotificationData {
        CByteArray* m_text;
    };
    struct TestData {
        uint32_t m_ping;
        uint32_t m_command;
        CByteArray* m_loop;
    };

    int m_kind;    // 0: none yet
    bool m_inner;  // reading an authentication answer's inner block
    // Not a union: each kind keeps its own owned fields.
    struct {
        ConMsgData m_ConMsg;
        AuthMsgData m_AuthMsg;
        MessageData m_Message;
        PingData m_Ping;
        NotificationData m_Notification;
        TestData m_Test;
    } m_msgdata;
};

// Interprets the items of a received frame, in the order of arrival, into
// its record: it descends into container values, deciphers the enciphered
// blocks, hands keys and nonces to the security object and stores a few
// values into the pipe's settings. The frame reader resets it before each
// frame.
class CIPPipeImplementor {
public:
    // None of the collaborators is owned.
    CIPPipeImplementor(CIPPipeTags* tags, CPipeSecurity* security, CSettingsInterface* pipeSettings,
                       CSettingsInterface* systemSettings);
    CIPPipeImplementor(const CIPPipeImplementor&) = delete;
    CIPPipeImplementor& operator=(const CIPPipeImplementor&) = delete;
    virtual ~CIPPipeImplementor();

    // Frees what the record owns and clears it.
    virtual void Reset();
    // One item: the value holds readLength bytes of the valueLength declared.
    virtual DSRESULT HandleTag(const char* name, CByteArray* value, long valueLength, long readLength,
                               CStringBuffer<char>* log);
    // "count,A.B,C": the count, then one credential per field as its element
    // names joined by "."; IPPIPE_PROTOCOL for a count that is not a number,
    // disagrees with the fields or exceeds kMaxCredentials.
    DSRESULT ParseAuthenticationCredentialDefinition(CMGString<char>* text);

    // Beyond this many the credentials' setting identifiers and prompt codes
    // run into others.
    static const int kMaxCredentials = 16;

    IPPipeReceivedMessage m_Msg;

protected:
    // For readers that handle every item themselves.
    CIPPipeImplementor();

private:
    friend class CIPPipeParser;

    // Starts a record of the kind; a packet inside a packet is refused, as
    // it would drop the half-filled record.
    DSRESULT StartPacket(int kind);
    DSRESULT HandleConnect(int tag, CByteArray* value, CStringBuffer<char>* log);
    DSRESULT HandleAuthenticate(int tag, CByteArray* value, CStringBuffer<char>* log);
    DSRESULT HandleMessage(int tag, CByteArray* value, long valueLength, CStringBuffer<char>* log);
    DSRESULT HandleTest(int tag, CByteArray* value, CStringBuffer<char>* log);
    DSRESULT EndItem(int tag, CStringBuffer<char>* log);
    // The inner block and the keys and nonces of an authentication answer,
    // once its data block has installed the message-layer key.
    DSRESULT InstallInnerBlock(CStringBuffer<char>* log);
    DSRESULT ReadItems(CByteArray* value, CStringBuffer<char>* log);
    DSRESULT ReadNumber(CByteArray* value, uint32_t& field, CStringBuffer<char>* log);
    static void ReadString(CByteArray* value, CMGString<char>*& field, CStringBuffer<char>* log);
    static void KeepCopy(CByteArray* value, CByteArray*& field);
    static void LogNotHandled(CByteArray* value, CStringBuffer<char>* log);
    bool SecurityOn() const { return m_Security && m_Security->IsEnabled(); }

    CIPPipeTags* m_Tags;                   // not owned
    CPipeSecurity* m_Security;             // not owned
    CSettingsInterface* m_PipeSettings;    // not owned
    CSettingsInterface* m_SystemSettings;  // not owned

    // Item sequences being read, outermost included.
    int m_NestingDepth;
};

#endif
