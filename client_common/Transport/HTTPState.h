#ifndef CORVANE_TRANSPORT_HTTPSTATE_H
#define CORVANE_TRANSPORT_HTTPSTATE_H

#include <stdint.h>

#include "ByteArrayVector.h"
#include "Connection.h"
#include "HTTPHelper.h"
#include "IncrementalReader.h"
#include "RefPtr.h"
#include "Results.h"
#include "UnitDeadlineAlarm.h"

class CConnectionSettings;
class CHTTPConnection;

// Where an authentication probe stands between its rounds.
struct CHTTPProbeRounds {
    int challenges = 0;
    bool staleRepeated = false;
};

// What one channel of an HTTP connection does with each operation at the
// moment: open the underlying connection, write a request header, read and
// check a response header, pass bytes through, or refuse. A transition puts
// a new state into the channel's slot.
class CHTTPState {
public:
    typedef CRefPtr<CConnection> Channel;

    virtual ~CHTTPState() {}

    virtual DSRESULT Connect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                             CConnectionSettings& settings) = 0;
    virtual DSRESULT Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) = 0;
    virtual DSRESULT BeginRead(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                               CHTTPCookieList& cookies, int32_t& remaining,
                               CConnectionSettings& settings, CHTTPHeaderMap* headers) = 0;
    virtual DSRESULT Read(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                          int32_t& remaining, CConnectionSettings& settings,
                          unsigned char* buffer, uint32_t length) = 0;
    virtual DSRESULT EndRead(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) = 0;
    // Takes what has arrived of the response head, without waiting; whole
    // once it is all there and checked (status, length into remaining,
    // cookies, the fields into headers when given).
    virtual DSRESULT TakeHead(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                              CHTTPCookieList& cookies, int32_t& remaining, CConnectionSettings& settings,
                              CHTTPHeaderMap* headers, bool& whole);
    // What has arrived of the response, without waiting and outside any read
    // bracket: its head first, then at most length body bytes (count 0 when
    // none has come).
    virtual DSRESULT ReadAvailable(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                                   CHTTPCookieList& cookies, int32_t& remaining, CConnectionSettings& settings,
                                   CHTTPHeaderMap* headers, unsigned char* buffer, uint32_t length,
                                   uint32_t& count);
    // A response head that has begun to arrive and is not yet whole.
    virtual const CIncrementalReader* PartialHead() const { return nullptr; }
    // Waiting for a response head, none of it taken yet or some.
    virtual bool AwaitsHead() const { return false; }
    // The response whose head has been taken ends its connection after it:
    // the channel's next request needs a new one.
    virtual bool EndsConnection() const { return false; }
    virtual DSRESULT BeginWrite(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                                CHTTPCookieList& cookies, CConnectionSettings& settings,
                                uint32_t contentLength, CHTTPHeaderMap& headers) = 0;
    virtual DSRESULT Write(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                           CConnectionSettings& settings, const unsigned char* buffer,
                           uint32_t length) = 0;
    virtual DSRESULT Write(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                           CConnectionSettings& settings, CByteArrayVector& arrays) = 0;
    virtual DSRESULT EndWrite(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                              CConnectionSettings& settings) = 0;
    virtual DSRESULT Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                            uint32_t identity, uint32_t state, unsigned long data) = 0;
    virtual bool IsConnected() const { return false; }

    // Takes what has arrived of a response head into head, without waiting;
    // whole once its empty line has come.
    static DSRESULT TakeHeadBytes(CIncrementalReader& head, CConnection& connection, CConnectionSettings& settings,
                                  bool& whole);

protected:
    static DSRESULT NotConnected(int line);
    // Opens a new underlying connection in the channel; the state stays until
    // it reports that it is connected.
    static DSRESULT OpenChannel(CHTTPConnection& http, Channel& channel,
                                CConnectionSettings& settings);
};

// One request and one response per cycle on the main channel.
class CNormalHTTPState : public CHTTPState {
public:
    DSRESULT Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, uint32_t identity,
                    uint32_t state, unsigned long data) override;

protected:
    // The transition of the state on a notification of its channel.
    virtual void Transition(CHTTPConnection& http, CHTTPState*& slot, uint32_t state) = 0;
};

class CNormalHTTPDisconnectedState : public CNormalHTTPState {
public:
    DSRESULT Connect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                     CConnectionSettings& settings) override;
    // Ends a connect of the channel still under way.
    DSRESULT Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) override;
    DSRESULT BeginRead(CHTTPConnection&, Channel&, CHTTPState*&, CHTTPCookieList&, int32_t&,
                       CConnectionSettings&, CHTTPHeaderMap*) override;
    DSRESULT Read(CHTTPConnection&, Channel&, CHTTPState*&, int32_t&, CConnectionSettings&,
                  unsigned char*, uint32_t) override;
    DSRESULT EndRead(CHTTPConnection&, Channel&, CHTTPState*&) override;
    DSRESULT BeginWrite(CHTTPConnection&, Channel&, CHTTPState*&, CHTTPCookieList&,
                        CConnectionSettings&, uint32_t, CHTTPHeaderMap&) override;
    DSRESULT Write(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&,
                   const unsigned char*, uint32_t) override;
    DSRESULT Write(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&,
                   CByteArrayVector&) override;
    DSRESULT EndWrite(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&) override;
    // A connection that probes while it comes up does so before it is
    // announced.
    DSRESULT Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, uint32_t identity,
                    uint32_t state, unsigned long data) override;

protected:
    void Transition(CHTTPConnection& http, CHTTPState*& slot, uint32_t state) override;
};

// The underlying connection is up and the authentication probe runs: each
// round's GET goes out and its answer is taken as it arrives, all of it
// within one deadline from the request. The owner hears that the connection
// is up (a two-channel connection goes on with its requests) only once the
// probe is over; a failed probe is a failed connect.
// Every other operation is refused as while disconnected.
class CNormalHTTPProbingState : public CNormalHTTPDisconnectedState {
public:
    explicit CNormalHTTPProbingState(CHTTPConnection& http);
    // Sends a round's request.
    DSRESULT SendRound(CHTTPConnection& http, Channel& channel);

    DSRESULT Connect(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&) override { return 0; }
    // Ends the connect: the connection never comes up.
    DSRESULT Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) override;
    DSRESULT Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, uint32_t identity,
                    uint32_t state, unsigned long data) override;

private:
    // Takes what has arrived of the answer; once it is whole, the next round
    // goes or the connection is announced.
    DSRESULT TakeAnswer(CHTTPConnection& http, Channel& channel, CHTTPState*& slot);
    // Gives the slot to the next state; the deadline goes with this one.
    void Leave(CHTTPConnection& http, CHTTPState*& slot, CHTTPState* next);
    // One deadline from now for a round, or for a new connection to come up.
    void RestartDeadline();
    void DeadlineDue();

    CHTTPConnection& m_Http;
    CHTTPProbeRounds m_Rounds;
    CIncrementalReader m_Head;
    bool m_HeadDone = false;
    uint32_t m_Status = 0;
    CHTTPHeaderMap m_Response;
    int32_t m_BodyLeft = 0;
    // The answer's version is older than HTTP/1.1.
    bool m_ClosesByDefault = false;
    // The server closed the last connection: the next round waits for the
    // new one.
    bool m_Reopening = false;
    // ... and the probe is over: the new connection is the owner's.
    bool m_Answered = false;
    // Monotonic seconds, so a wall clock set back or forward moves it not.
    int64_t m_Deadline = 0;
    CUnitDeadlineAlarm m_Alarm;
};

class CNormalHTTPWriteableState : public CNormalHTTPState {
public:
    DSRESULT Connect(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&) override
    {
        return 0;
    }
    DSRESULT Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) override;
    DSRESULT BeginRead(CHTTPConnection&, Channel&, CHTTPState*&, CHTTPCookieList&, int32_t&,
                       CConnectionSettings&, CHTTPHeaderMap*) override;
    DSRESULT Read(CHTTPConnection&, Channel&, CHTTPState*&, int32_t&, CConnectionSettings&,
                  unsigned char*, uint32_t) override;
    DSRESULT EndRead(CHTTPConnection&, Channel&, CHTTPState*&) override;
    DSRESULT BeginWrite(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                        CHTTPCookieList& cookies, CConnectionSettings& settings,
                        uint32_t contentLength, CHTTPHeaderMap& headers) override;
    DSRESULT Write(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                   CConnectionSettings& settings, const unsigned char* buffer,
                   uint32_t length) override;
    DSRESULT Write(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                   CConnectionSettings& settings, CByteArrayVector& arrays) override;
    DSRESULT EndWrite(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                      CConnectionSettings& settings) override;
    // Between the main channel's exchanges the server has nothing to say:
    // what comes is its close, taken once, or bytes out of turn; either ends
    // the connection.
    DSRESULT Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, uint32_t identity,
                    uint32_t state, unsigned long data) override;
    bool IsConnected() const override { return true; }

protected:
    void Transition(CHTTPConnection& http, CHTTPState*& slot, uint32_t state) override;
};

class CNormalHTTPReadableState : public CNormalHTTPState {
public:
    DSRESULT Connect(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&) override
    {
        return 0;
    }
    DSRESULT Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) override;
    DSRESULT BeginRead(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                       CHTTPCookieList& cookies, int32_t& remaining, CConnectionSettings& settings,
                       CHTTPHeaderMap* headers) override;
    DSRESULT Read(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, int32_t& remaining,
                  CConnectionSettings& settings, unsigned char* buffer, uint32_t length) override;
    DSRESULT EndRead(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) override;
    DSRESULT TakeHead(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, CHTTPCookieList& cookies,
                      int32_t& remaining, CConnectionSettings& settings, CHTTPHeaderMap* headers,
                      bool& whole) override;
    DSRESULT ReadAvailable(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, CHTTPCookieList& cookies,
                           int32_t& remaining, CConnectionSettings& settings, CHTTPHeaderMap* headers,
                           unsigned char* buffer, uint32_t length, uint32_t& count) override;
    const CIncrementalReader* PartialHead() const override
    {
        return !m_HeadDone && m_Head.IsStarted() ? &m_Head : nullptr;
    }
    bool AwaitsHead() const override { return !m_HeadDone; }
    bool EndsConnection() const override { return m_HeadDone && m_EndsConnection; }
    DSRESULT BeginWrite(CHTTPConnection&, Channel&, CHTTPState*&, CHTTPCookieList&,
                        CConnectionSettings&, uint32_t, CHTTPHeaderMap&) override;
    DSRESULT Write(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&,
                   const unsigned char*, uint32_t) override;
    DSRESULT Write(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&,
                   CByteArrayVector&) override;
    DSRESULT EndWrite(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&) override;
    bool IsConnected() const override { return true; }

protected:
    void Transition(CHTTPConnection& http, CHTTPState*& slot, uint32_t state) override;

private:
    // The status, the length and the check of a head that has been read.
    DSRESULT CheckHead(CConnection& connection, CConnectionSettings& settings, CHTTPHeaderMap& map,
                       uint32_t status, int32_t& remaining, bool mayDrain);

    // The head as it arrives, when it is taken that way.
    CIncrementalReader m_Head;
    bool m_HeadDone = false;
    bool m_EndsConnection = false;
};

#endif
