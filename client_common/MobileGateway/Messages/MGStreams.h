#ifndef CORVANE_MOBILEGATEWAY_MGSTREAMS_H
#define CORVANE_MOBILEGATEWAY_MGSTREAMS_H

#include <stdint.h>

#include <memory>

#include "ByteArray.h"
#include "Results.h"

// What a plug-in writes a request into. These streams move bytes only; the
// typed values on them belong to the sync protocol. The two writes share
// their signatures with COutputStream, so a class deriving from both
// implements each once.
class CMGOutputStream {
public:
    virtual ~CMGOutputStream() {}

    virtual DSRESULT Write(unsigned char byte) = 0;
    virtual DSRESULT Write(const void* data, long len) = 0;
    // Whether the session can take more messages.
    virtual bool CanWriteMore() = 0;
    // The number every chunk message of this stream carries.
    virtual int32_t GetOwnerTag() const = 0;
};

// What a plug-in reads a reply from: the cargo of a session's messages as one
// continuous stream. A read that delivers fewer bytes than asked means the
// stream has no more, unless it answers MESSAGE_NOTREADY: then the rest is
// still on its way (only a stream taken by TakeRest waits so). The reads
// share their signatures with CInputStream.
class CMGInputStream {
public:
    virtual ~CMGInputStream() {}

    virtual bool HasEnded() = 0;
    // Ended, and the last message read carried the end of the stream.
    virtual bool IsComplete() = 0;
    // The current message is read to its end (or the stream has ended).
    virtual bool AtEnd() = 0;
    virtual int32_t GetStartMode() = 0;
    // The next byte as 0-255 without consuming it; -1 without a message.
    virtual int PeekByte() = 0;
    // The next byte as 0-255; -1 without a message.
    virtual int ReadNextByte() = 0;
    // Up to len bytes, across message boundaries; *got is what came.
    virtual DSRESULT Read(unsigned char* buffer, long len, long* got) = 0;
    // A pointer into the current message for up to len bytes; never crosses
    // a message boundary, so *got may be lower than asked.
    virtual DSRESULT ReadPtr(const unsigned char** data, long len, long* got) = 0;
    // Up to len bytes into the array, sharing the message's bytes when they
    // lie in one message.
    virtual DSRESULT Read(CByteArray* array, long len, long* got) = 0;
    // Moves what is left of the stream, its messages as they came, into a
    // stream of its own that the caller owns and that outlives this one and
    // the session it came on: for a reader that goes on over later turns of
    // the loop, decoding a message at a time. Messages of the stream that
    // have not arrived yet follow it as they come. This stream then ends.
    // Null, and nothing moved, where that cannot be done.
    virtual std::unique_ptr<CMGInputStream> TakeRest() { return nullptr; }
    // Whether every message of the stream has arrived; a stream handed over
    // before its end has not, and is read whole only by taking its rest.
    virtual bool IsWhole() { return true; }
    // Drops what is left of the stream (a reader that gave up on it).
    virtual DSRESULT Drain()
    {
        unsigned char scratch[4096];
        long got = 0;
        DSRESULT result = 0;
        while (!HasEnded() && (result = Read(scratch, sizeof scratch, &got)) == 0 && got > 0) {
        }
        return result;
    }
};

#endif
