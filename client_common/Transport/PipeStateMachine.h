/*
 * Lets a pipe behave differently at each stage of coming up, by calling virtual methods on its
 * current state object and passing itself along. A derived state passes a request on to the pipe,
 * answers 0 when nothing needs doing, or leaves it to the base class, which refuses it. The way up
 * is OpenDataConnection, then OpenConnection, then the reads and writes, which only the
 * established connection state takes.
 */
#ifndef CORVANE_TRANSPORT_PIPESTATEMACHINE_H
#define CORVANE_TRANSPORT_PIPESTATEMACHINE_H

#include <stdint.h>

#include "ByteArrayVector.h"
#include "RefPtr.h"
#include "ReferenceCount.h"
#include "Results.h"

// Declared only, because Pipe.h includes this header. Bodies that use the pipe's members therefore
// have to be in the source file.
class CPipe;

// What a pipe does with a request depends on how far it is up: its data
// connection closed, open, its connection connecting or established. Each
// state is a shared singleton; a request the state does not take fails with
// the state's default error.
class CPipeStateMachine : public CReferenceCount {
public:
    explicit CPipeStateMachine(DSRESULT defaultError) : m_DefaultError(defaultError) {}

    virtual DSRESULT OpenDataConnection(CPipe& pipe);
    virtual DSRESULT OpenConnection(CPipe& pipe);
    virtual DSRESULT BeginWrite(CPipe& pipe, uint32_t totalLength);
    virtual DSRESULT Write(CPipe& pipe, const unsigned char* buffer, uint32_t length);
    virtual DSRESULT Write(CPipe& pipe, CByteArrayVector& arrays);
    virtual DSRESULT EndWrite(CPipe& pipe);
    virtual DSRESULT BeginRead(CPipe& pipe);
    virtual DSRESULT Read(CPipe& pipe, unsigned char* buffer, uint32_t length);
    virtual DSRESULT ReadAvailable(CPipe& pipe, unsigned char* buffer, uint32_t length, uint32_t& count);
    virtual DSRESULT EndRead(CPipe& pipe);
    virtual DSRESULT Listen(CPipe& pipe);
    virtual DSRESULT CloseConnection(CPipe& pipe, bool notify);
    virtual DSRESULT CloseDataConnection(CPipe& pipe, bool notify);
    // Does nothing by default, which suits the two states without a connection to lose.
    virtual void ConnectionClosed(CPipe&) {}
    virtual DSRESULT CheckDataConnection(CPipe& pipe);
    // By default the error goes to the pipe's HandleConnectionError; only the connecting state
    // drops it.
    virtual void ConnectionError(CPipe& pipe, DSRESULT code);

    DSRESULT GetDefaultError() const { return m_DefaultError; }

    // The four singletons, made together and released together.
    static void CreateStates();
    static void ReleaseStates();

protected:
    DSRESULT Default() const;

    // Fixed by each state's constructor. A Write while only the data connection is up, for
    // example, reports SOCKET_INVALIDSTATE.
    DSRESULT m_DefaultError;
};

// With nothing open, both closes answer 0, so closing a pipe again is no error, while a read or
// write reports SOCKET_DATACONNECTIONCLOSED.
class CDataConnectionClosedState : public CPipeStateMachine {
public:
    CDataConnectionClosedState() : CPipeStateMachine(SOCKET_DATACONNECTIONCLOSED) {}
    DSRESULT OpenDataConnection(CPipe& pipe) override;
    DSRESULT CloseConnection(CPipe&, bool) override { return 0; }
    DSRESULT CloseDataConnection(CPipe&, bool) override { return 0; }

    // Held as the base type, which is what CPipe::SetState takes.
    static CRefPtr<CPipeStateMachine> m_Instance;
};

// The one state whose OpenConnection starts a connection. Closing the connection answers 0, as
// there is none yet or it is already gone.
class CDataConnectionEstablishedState : public CPipeStateMachine {
public:
    CDataConnectionEstablishedState() : CPipeStateMachine(SOCKET_INVALIDSTATE) {}
    DSRESULT OpenDataConnection(CPipe& pipe) override;
    DSRESULT OpenConnection(CPipe& pipe) override;
    DSRESULT CloseConnection(CPipe&, bool) override { return 0; }
    DSRESULT CloseDataConnection(CPipe& pipe, bool notify) override;
    DSRESULT CheckDataConnection(CPipe& pipe) override;

    static CRefPtr<CPipeStateMachine> m_Instance;
};

// Both opens answer 0, so asking again does not start a second connect. That 0 does not mean
// connected: a Write is still refused with SOCKET_INVALIDSTATE.
class CConnectionConnectingState : public CPipeStateMachine {
public:
    CConnectionConnectingState() : CPipeStateMachine(SOCKET_INVALIDSTATE) {}
    DSRESULT OpenDataConnection(CPipe&) override { return 0; }
    DSRESULT OpenConnection(CPipe&) override { return 0; }
    DSRESULT CloseConnection(CPipe& pipe, bool notify) override;
    // A connect may be running further down the stack: the connection is
    // left to it.
    DSRESULT CloseDataConnection(CPipe& pipe, bool notify) override;
    void ConnectionClosed(CPipe& pipe) override;
    DSRESULT CheckDataConnection(CPipe& pipe) override;
    // An error reported while the connect is running is dropped here and does not reach
    // HandleConnectionError.
    void ConnectionError(CPipe&, DSRESULT) override {}

    static CRefPtr<CPipeStateMachine> m_Instance;
};

// Overrides every request that the base class would refuse, so DSERROR would show up only for a
// request added to the base and not taken here.
class CConnectionEstablishedState : public CPipeStateMachine {
public:
    CConnectionEstablishedState() : CPipeStateMachine(DSERROR) {}
    DSRESULT OpenDataConnection(CPipe&) override { return 0; }
    DSRESULT OpenConnection(CPipe&) override { return 0; }
    DSRESULT BeginWrite(CPipe& pipe, uint32_t totalLength) override;
    DSRESULT Write(CPipe& pipe, const unsigned char* buffer, uint32_t length) override;
    DSRESULT Write(CPipe& pipe, CByteArrayVector& arrays) override;
    DSRESULT EndWrite(CPipe& pipe) override;
    DSRESULT BeginRead(CPipe& pipe) override;
    DSRESULT Read(CPipe& pipe, unsigned char* buffer, uint32_t length) override;
    DSRESULT ReadAvailable(CPipe& pipe, unsigned char* buffer, uint32_t length, uint32_t& count) override;
    DSRESULT EndRead(CPipe& pipe) override;
    DSRESULT Listen(CPipe& pipe) override;
    DSRESULT CloseConnection(CPipe& pipe, bool notify) override;
    DSRESULT CloseDataConnection(CPipe& pipe, bool notify) override;
    void ConnectionClosed(CPipe& pipe) override;
    DSRESULT CheckDataConnection(CPipe& pipe) override;

    static CRefPtr<CPipeStateMachine> m_Instance;
};

#endif
