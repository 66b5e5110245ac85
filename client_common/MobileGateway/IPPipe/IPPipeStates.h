/*
 * Declares the protocol states of the pipe as one hierarchy in which the current object decides
 * how an operation behaves. Each operation gets the pipe as an argument, because the states keep
 * nothing between calls. The base class has a body for every operation except the name, and a
 * concrete state overrides just those it handles differently. Three of the states share a
 * connected base, which settles connecting, disconnecting, disengaging, leaving and errors for
 * them.
 */
#ifndef CORVANE_IPPIPE_IPPIPESTATES_H
#define CORVANE_IPPIPE_IPPIPESTATES_H

#include "ByteArray.h"
#include "Results.h"
#include "StringBuffer.h"

class CIPPipe;

// Reconnect types the pipe keeps between connections.
enum IPPipeReconnectType {
    IPPIPE_RECONNECT_PARTIAL = 0,
    IPPIPE_RECONNECT_FULL_OPTIONAL = 1,
    IPPIPE_RECONNECT_FULL_REQUIRED = 2,
};

// One protocol state of the pipe. State objects hold no data; every
// transition makes a new one and hands it to CIPPipe::SetState.
class CIPPipeState {
public:
    // Virtual, so that deleting a state through a base pointer runs the destructor of the concrete
    // class.
    virtual ~CIPPipeState() {}

    virtual DSRESULT Connect(CIPPipe& pipe);
    virtual DSRESULT Disconnect(CIPPipe& pipe);
    virtual DSRESULT Disengage(CIPPipe& pipe);
    virtual DSRESULT RequestPartialReconnect(CIPPipe& pipe, bool tellPlumber);
    virtual DSRESULT RequestFullReconnect(CIPPipe& pipe, bool tellPlumber);
    virtual DSRESULT Read(CIPPipe& pipe);
    virtual DSRESULT Write(CIPPipe& pipe);
    virtual DSRESULT SendTstLoopback(CIPPipe& pipe, CByteArray* loop);
    // Header and data are references to the caller's pointers, so an implementation can null or
    // replace them. A caller must look at both again after the call instead of assuming they are
    // unchanged.
    virtual DSRESULT SendMessage(CIPPipe& pipe, CByteArray*& header, CByteArray*& data);
    virtual DSRESULT SendPing(CIPPipe& pipe, unsigned long interval);
    virtual DSRESULT Enter(CIPPipe& pipe, CIPPipeState* previous, long reason);
    virtual DSRESULT TimedOut(CIPPipe& pipe);
    virtual void ArmTimeOut(CIPPipe& pipe);
    virtual void ArmCheck(CIPPipe& pipe);
    virtual void Leave(CIPPipe& pipe, long reason);
    // The one pure virtual, so a new state does not compile into a usable class until it names
    // itself. The implementations append, which leaves text already in the buffer in place.
    virtual void GetName(CStringBuffer<char>& name) = 0;
    virtual void HandleError(CIPPipe& pipe, long code);
    virtual bool IsConnecting();
    // Neither connecting nor connected: a connect begins a try.
    virtual bool IsDisconnected() { return false; }

protected:
    // An answer's status as a result code: 0, a full reconnect (status 1 and
    // anything unknown), the protocol error, statuses 3 to 6 or a redirect.
    static DSRESULT StatusCode(uint32_t status);
    // The end of a read whose frame held an item running past the frame:
    // the next connection signs on afresh, and the attempt fails with it.
    DSRESULT EndIncompleteFrame(CIPPipe& pipe);
};

class CIPPipeDisconnectedState : public CIPPipeState {
public:
    DSRESULT Connect(CIPPipe& pipe) override;
    DSRESULT Disconnect(CIPPipe& pipe) override;
    DSRESULT Enter(CIPPipe& pipe, CIPPipeState* previous, long reason) override;
    void ArmCheck(CIPPipe& pipe) override;
    void GetName(CStringBuffer<char>& name) override { name.Append("CIPPipeDisconnectedState"); }
    bool IsConnecting() override { return false; }
    bool IsDisconnected() override { return true; }
};

// A connect request during a running try returns 0 and does nothing, so it does not begin a second
// try.
class CIPPipeConnectingState : public CIPPipeState {
public:
    DSRESULT Connect(CIPPipe&) override { return 0; }
    DSRESULT Disconnect(CIPPipe& pipe) override;
    DSRESULT Disengage(CIPPipe& pipe) override;
    DSRESULT RequestPartialReconnect(CIPPipe& pipe, bool tellPlumber) override;
    DSRESULT RequestFullReconnect(CIPPipe& pipe, bool tellPlumber) override;
    DSRESULT Enter(CIPPipe& pipe, CIPPipeState* previous, long reason) override;
    // Goes with the empty ArmTimeOut below: this state arms no timeout, and one that still arrives
    // has no effect. Give both a body if either gets one.
    DSRESULT TimedOut(CIPPipe&) override { return 0; }
    void ArmTimeOut(CIPPipe&) override {}
    void GetName(CStringBuffer<char>& name) override { name.Append("CIPPipeConnectingState"); }
    void HandleError(CIPPipe& pipe, long code) override;
};

// Stays abstract, as it does not define GetName; only the states derived from it can be created.
class CIPPipeBaseConnectedState : public CIPPipeState {
public:
    DSRESULT Connect(CIPPipe&) override { return 0; }
    DSRESULT Disconnect(CIPPipe& pipe) override;
    DSRESULT Disengage(CIPPipe& pipe) override;
    // An override in a derived state replaces this one, as in CIPPipeAuthenticatedState, so the
    // shared work runs there only if that override calls it.
    void Leave(CIPPipe& pipe, long reason) override;
    void HandleError(CIPPipe& pipe, long code) override;
};

class CIPPipeConnectedState : public CIPPipeBaseConnectedState {
public:
    DSRESULT Read(CIPPipe& pipe) override;
    DSRESULT Write(CIPPipe& pipe) override;
    DSRESULT Enter(CIPPipe& pipe, CIPPipeState* previous, long reason) override;
    DSRESULT TimedOut(CIPPipe& pipe) override;
    void ArmTimeOut(CIPPipe& pipe) override;
    void GetName(CStringBuffer<char>& name) override { name.Append("CIPPipeConnectedState"); }
};

class CIPPipeDeviceVerifiedState : public CIPPipeBaseConnectedState {
public:
    DSRESULT Read(CIPPipe& pipe) override;
    DSRESULT Write(CIPPipe& pipe) override;
    DSRESULT Enter(CIPPipe& pipe, CIPPipeState* previous, long reason) override;
    DSRESULT TimedOut(CIPPipe& pipe) override;
    void ArmTimeOut(CIPPipe& pipe) override;
    void GetName(CStringBuffer<char>& name) override { name.Append("CIPPipeDeviceVerifiedState"); }
};

// The only state that overrides the loopback, message and ping sends; in the others these calls
// reach the base class versions.
class CIPPipeAuthenticatedState : public CIPPipeBaseConnectedState {
public:
    DSRESULT Read(CIPPipe& pipe) override;
    // Succeeds without doing anything, unlike in the two other connected states; outgoing data has
    // its own send calls here.
    DSRESULT Write(CIPPipe&) override { return 0; }
    DSRESULT SendTstLoopback(CIPPipe& pipe, CByteArray* loop) override;
    DSRESULT SendMessage(CIPPipe& pipe, CByteArray*& header, CByteArray*& data) override;
    DSRESULT SendPing(CIPPipe& pipe, unsigned long interval) override;
    DSRESULT Enter(CIPPipe& pipe, CIPPipeState* previous, long reason) override;
    void ArmCheck(CIPPipe& pipe) override;
    void Leave(CIPPipe& pipe, long reason) override;
    void GetName(CStringBuffer<char>& name) override { name.Append("CIPPipeAuthenticatedState"); }
    // With IsDisconnected left at false, both queries answer false here, while the disconnected
    // state answers false and true.
    bool IsConnecting() override { return false; }
};

#endif
