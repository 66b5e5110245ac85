#ifndef CORVANE_MOBILEGATEWAY_MESSAGEINPUTSTREAM_H
#define CORVANE_MOBILEGATEWAY_MESSAGEINPUTSTREAM_H

#include <stdint.h>

#include <memory>

#include "Compressable.h"
#include "CryptableMG.h"
#include "InputStream.h"
#include "MGStreams.h"
#include "MessageStore.h"

// The cargo of a session's inbound messages, in sequence, as one stream. A
// message is decrypted and inflated when it becomes current and removed from
// the queue once it has been read; the stream ends after a message that
// carries END_STREAM, or when the next message has not arrived. The rest of
// a stream taken while it still arrives waits for its next message instead:
// a read then gives what there is and MESSAGE_NOTREADY, and goes on once
// more has come; it ends short only when the session has gone.
//
// Cargo is the gateway's: a message that does not decrypt or inflate (or
// would inflate past kMaxInflatedCargo) ends the stream with that error,
// which every later read answers.
class CMessageInputStream : public CInputStream, public CMGInputStream {
public:
    // Start mode that asks for a whole stream.
    static const int32_t kWholeStream = -2;
    // The most one message's cargo may inflate to.
    static const long kMaxInflatedCargo = kMaxDecompressedSize;

    // None of the objects is owned.
    CMessageInputStream(CMessageStore* store, CCryptableMG* security, CCompressable* inflater,
                        int32_t startMode);
    ~CMessageInputStream() override;

    // Makes the next message current; MESSAGE_NOTREADY when none is queued,
    // or in whole-stream mode when it does not begin a stream.
    DSRESULT Open();
    // Removes the messages of the stream that are left, without decoding
    // them.
    DSRESULT Drain() override;
    // The session's inbound queue goes to a store of the new stream's own
    // as it is (no message or record touched), the current message with
    // what of it is decoded, and the stream's messages still to come follow
    // it there; the ends of session and global session of the messages
    // handed over are seen here as if read. The new stream decrypts and
    // inflates with this one's objects, which must outlive its reads.
    std::unique_ptr<CMGInputStream> TakeRest() override;
    bool IsWhole() override;

    bool HasEnded() override { return m_Ended; }
    bool IsComplete() override { return m_Ended && m_EndOfStream; }
    bool AtEnd() override;
    int32_t GetStartMode() override { return m_StartMode; }
    int PeekByte() override;
    int ReadNextByte() override;
    DSRESULT Read(unsigned char* buffer, long len, long* got) override;
    DSRESULT ReadPtr(const unsigned char** data, long len, long* got) override;
    // Shares the current bytes when the range lies inside the current
    // message; otherwise a copy, sized by what arrives.
    DSRESULT Read(CByteArray* array, long len, long* got) override;

    // CInputStream.
    DSRESULT ReadByte(long* byte) override;
    DSRESULT Peek(long* byte) override;

    bool SawEndOfSession() const { return m_EndOfSession; }
    bool SawEndOfGlobalSession() const { return m_EndOfGlobalSession; }

private:
    template <typename Sink>
    DSRESULT ReadAcross(long len, long* got, Sink sink);
    // Makes the message current (none: the stream ends); decodes its cargo
    // unless the stream is being drained.
    DSRESULT SetMessage(CMessage* msg, bool decode);
    DSRESULT Decode(const CMessage* msg);
    DSRESULT NextMessage(bool decode);
    // Makes the message after the last read current, or waits for it while
    // more of the stream may come.
    DSRESULT TakeNext(bool decode);
    // Moves past read messages until one has bytes left or none is current.
    DSRESULT SkipReadMessages();
    void ReleaseBytes();

    // The store of a stream that took the rest of another; null otherwise.
    std::unique_ptr<CMessageStore> m_OwnStore;
    CMessageStore* m_Store;
    CCryptableMG* m_Security;
    CCompressable* m_Inflater;
    int32_t m_StartMode;
    bool m_Ended;
    CMessage* m_Message;  // the queue's
    CByteArray* m_Bytes;
    long m_Position;
    long m_End;
    bool m_EndOfSession;
    bool m_EndOfGlobalSession;
    bool m_EndOfStream;
    // Between messages: the next has not arrived, and may.
    bool m_Awaiting;
    DSRESULT m_Failure;
};

#endif
