#ifndef CORVANE_IPPIPE_IPPIPEWRITER_H
#define CORVANE_IPPIPE_IPPIPEWRITER_H

#include "ByteArray.h"
#include "ByteArrayVector.h"
#include "IPPipeTags.h"
#include "OutputStream.h"
#include "PipeSecurity.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "StringBuffer.h"
#include "Vector.h"

// Turns tag lists into frame pieces for one gathered write, and builds the
// packets the device sends. Lengths of 65535 and more take the six-byte form
// FF FF and four bytes.
class CIPPipeWriter {
public:
    // Settings whose identifiers carry a server or user scope bit are read
    // from settings, all others from systemSettings. Without a security
    // object the packets go in clear. None of them is owned.
    explicit CIPPipeWriter(CIPPipeTags* tags, CSettingsInterface* settings = nullptr,
                           CSettingsInterface* systemSettings = nullptr, CPipeSecurity* security = nullptr)
        : m_Tags(tags), m_Settings(settings), m_SystemSettings(systemSettings), m_Security(security)
    {
    }
    CIPPipeWriter(const CIPPipeWriter&) = delete;
    CIPPipeWriter& operator=(const CIPPipeWriter&) = delete;
    virtual ~CIPPipeWriter() {}

    // One length field, in one write call.
    static DSRESULT WriteLength(COutputStream& out, long length);
    // A new array with "<:)>" and the frame length.
    static DSRESULT GetFrameHeader(CByteArray*& header, long frameLength);
    // Appends an item holding the number as decimal text.
    static DSRESULT AddNumberTag(CVector<CIPPipeTag*>& tags, int tag, unsigned long number);
    // A sent item's value as the log shows it.
    static void RenderValue(CStringBuffer<char>* log, int tag, const CByteArray* value);

    // A new array with the name length, the name and the value length; the
    // log gets the name and "[". Nothing is made for an unknown tag.
    DSRESULT GetTagHeader(CByteArray*& header, int tag, int index, long valueLength,
                          CStringBuffer<char>* log) const;
    // The items of the list, each as header and value, in one new array.
    DSRESULT GetTagBlock(CVector<CIPPipeTag*>& tags, CByteArray*& block, CStringBuffer<char>* log) const;
    // The pieces of a frame of the list, inside the outer tag unless it is 0.
    // After a failure the pieces are left for the caller to discard.
    DSRESULT BuildFrame(CByteArrayVector& pieces, int outerTag, CVector<CIPPipeTag*>& tags,
                        CStringBuffer<char>* log) const;

    // The packets. Each logs "Sending IP Message: " and its items at level 0,
    // whether it succeeds or not, and leaves no pieces after a failure.
    DSRESULT WriteConnect(CByteArrayVector& pieces, unsigned long pingInterval);
    DSRESULT WriteAuthenticate(CByteArrayVector& pieces, bool reconnect,
                               CVector<CVector<CIPPipeTag*>*>& credentials);
    DSRESULT WritePing(CByteArrayVector& pieces, unsigned long pingInterval);
    // The data goes as given: the gateway layer has compressed and enciphered it.
    DSRESULT WriteMessage(CByteArrayVector& pieces, CByteArray* header, CByteArray* data);
    // Either argument may be null.
    DSRESULT WriteTest(CByteArrayVector& pieces, CByteArray* loop, CMGString<char>* logText);
    DSRESULT WriteTestBlock(CByteArrayVector& pieces, CVector<CIPPipeTag*>& items, CStringBuffer<char>* log);

    // The device name and the credential blocks, as one new block.
    DSRESULT GetAuthenticationBlock(CVector<CVector<CIPPipeTag*>*>& credentials, CByteArray*& block,
                                    CStringBuffer<char>* log);
    // A setting as bytes (integers as decimal text); null when absent.
    CByteArray* GetSettingBytes(SettingID id);

protected:
    // The device's unique id and name, as new strings; null when there is none.
    virtual CMGString<char>* GetUniqueID();
    virtual CMGString<char>* GetDeviceName();

    CIPPipeTags* m_Tags;  // not owned

private:
    bool SecurityOn() const { return m_Security && m_Security->IsEnabled(); }
    bool StrongMode() const { return m_Security && m_Security->GetMode() == 2; }
    // The packet's own items before the enciphered part.
    DSRESULT PrvWriteConnect(CByteArrayVector& pieces, unsigned long pingInterval, CStringBuffer<char>& log);
    DSRESULT PrvWriteAuthenticate(CByteArrayVector& pieces, bool reconnect,
                                  CVector<CVector<CIPPipeTag*>*>& credentials, CStringBuffer<char>& log);
    DSRESULT PrvWriteTest(CByteArrayVector& pieces, CByteArray* loop, CMGString<char>* logText,
                          CStringBuffer<char>& log);
    // Logs the line, and drops the pieces of a failed packet.
    static DSRESULT Finish(CByteArrayVector& pieces, CStringBuffer<char>& log, DSRESULT result);

    CSettingsInterface* m_Settings;        // not owned
    CSettingsInterface* m_SystemSettings;  // not owned
    CPipeSecurity* m_Security;             // not owned
};

#endif
