#ifndef CORVANE_TRANSPORT_MG2HTTPSTATE_H
#define CORVANE_TRANSPORT_MG2HTTPSTATE_H

#include "HTTPState.h"

// The gateway's two-channel mode: one long request carries the daemon's
// bytes, the responses to receive requests carry the gateway's, both framed
// in "<count>" chunks with "f" filler between them. These states sit in the
// connection's main slot; each channel runs the normal states.
class CMG2HTTPState : public CHTTPState {
public:
    DSRESULT Disconnect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot) override;
    DSRESULT Update(CHTTPConnection& http, Channel& channel, CHTTPState*& slot, uint32_t identity,
                    uint32_t state, unsigned long data) override;

protected:
    // What the state does with a notification once its channel's own state
    // has seen it.
    virtual DSRESULT Handle(CHTTPConnection& http, Channel& channel, uint32_t identity,
                            uint32_t state, unsigned long data) = 0;
};

class CMG2HTTPDisconnectedState : public CMG2HTTPState {
public:
    DSRESULT Connect(CHTTPConnection& http, Channel& channel, CHTTPState*& slot,
                     CConnectionSettings& settings) override;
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

protected:
    DSRESULT Handle(CHTTPConnection& http, Channel& channel, uint32_t identity, uint32_t state,
                    unsigned long data) override;

private:
    // The first receive response's head as far as it has arrived; once it
    // is whole the connection is up.
    static DSRESULT TakeFirstHead(CHTTPConnection& http, CConnectionSettings& settings);
};

class CMG2HTTPConnectedState : public CMG2HTTPState {
public:
    DSRESULT Connect(CHTTPConnection&, Channel&, CHTTPState*&, CConnectionSettings&) override
    {
        return 0;
    }
    DSRESULT BeginRead(CHTTPConnection& http, Channel&, CHTTPState*&, CHTTPCookieList&, int32_t&,
                       CConnectionSettings& settings, CHTTPHeaderMap*) override;
    // Refused: the gateway's bytes are taken with ReadAvailable.
    DSRESULT Read(CHTTPConnection& http, Channel&, CHTTPState*&, int32_t&, CConnectionSettings&,
                  unsigned char*, uint32_t) override;
    DSRESULT ReadAvailable(CHTTPConnection& http, Channel&, CHTTPState*&, CHTTPCookieList&, int32_t&,
                           CConnectionSettings& settings, CHTTPHeaderMap*, unsigned char* buffer, uint32_t length,
                           uint32_t& count) override;
    DSRESULT EndRead(CHTTPConnection& http, Channel&, CHTTPState*&) override;
    DSRESULT BeginWrite(CHTTPConnection& http, Channel&, CHTTPState*&, CHTTPCookieList&,
                        CConnectionSettings& settings, uint32_t length, CHTTPHeaderMap&) override;
    DSRESULT Write(CHTTPConnection& http, Channel&, CHTTPState*&, CConnectionSettings& settings,
                   const unsigned char* buffer, uint32_t length) override;
    DSRESULT Write(CHTTPConnection& http, Channel&, CHTTPState*&, CConnectionSettings& settings,
                   CByteArrayVector& arrays) override;
    DSRESULT EndWrite(CHTTPConnection& http, Channel&, CHTTPState*&,
                      CConnectionSettings& settings) override;
    bool IsConnected() const override { return true; }

protected:
    DSRESULT Handle(CHTTPConnection& http, Channel& channel, uint32_t identity, uint32_t state,
                    unsigned long data) override;
};

#endif
