/*
 * Routes what is asked of a pipe according to the state object the pipe holds at that moment. The
 * base class refuses most requests with the state's default error, while the derived states
 * override those they take and pass them to the pipe's private methods, which do the work. The
 * states keep nothing about a pipe, which comes in as an argument, so one instance of each can be
 * shared. The state changes made here are the two in ConnectionClosed, both back to the state with
 * only the data connection up.
 */
#include "PipeStateMachine.h"

#include "Pipe.h"

namespace {
const char kFile[] = "client_common/Transport/PipeStateMachine";
}

CRefPtr<CPipeStateMachine> CDataConnectionClosedState::m_Instance;
CRefPtr<CPipeStateMachine> CDataConnectionEstablishedState::m_Instance;
CRefPtr<CPipeStateMachine> CConnectionConnectingState::m_Instance;
CRefPtr<CPipeStateMachine> CConnectionEstablishedState::m_Instance;

// Has to run before a pipe is given one of these instances, since CPipe::State() dereferences its
// pointer without a check.
void CPipeStateMachine::CreateStates()
{
    CDataConnectionClosedState::m_Instance = new CDataConnectionClosedState();
    CDataConnectionEstablishedState::m_Instance = new CDataConnectionEstablishedState();
    CConnectionEstablishedState::m_Instance = new CConnectionEstablishedState();
    CConnectionConnectingState::m_Instance = new CConnectionConnectingState();
}

// Drops the static references only: a pipe keeps its current state through its own CRefPtr, but a
// later ConnectionClosed would find no instance to move it to.
void CPipeStateMachine::ReleaseStates()
{
    CDataConnectionClosedState::m_Instance.Release();
    CDataConnectionEstablishedState::m_Instance.Release();
    CConnectionEstablishedState::m_Instance.Release();
    CConnectionConnectingState::m_Instance.Release();
}

// The reported line is this one for every refusal, so a report gives the error but not which
// request was refused.
DSRESULT CPipeStateMachine::Default() const
{
    return DSReport(kFile, __LINE__, "m_DefaultError", m_DefaultError);
}

DSRESULT CPipeStateMachine::OpenDataConnection(CPipe&) { return Default(); }
DSRESULT CPipeStateMachine::OpenConnection(CPipe&) { return Default(); }
DSRESULT CPipeStateMachine::BeginWrite(CPipe&, uint32_t) { return Default(); }
DSRESULT CPipeStateMachine::Write(CPipe&, const unsigned char*, uint32_t) { return Default(); }
DSRESULT CPipeStateMachine::Write(CPipe&, CByteArrayVector&) { return Default(); }
DSRESULT CPipeStateMachine::EndWrite(CPipe&) { return Default(); }
DSRESULT CPipeStateMachine::BeginRead(CPipe&) { return Default(); }
DSRESULT CPipeStateMachine::Read(CPipe&, unsigned char*, uint32_t) { return Default(); }
DSRESULT CPipeStateMachine::ReadAvailable(CPipe&, unsigned char*, uint32_t, uint32_t& count)
{
    // Cleared before the refusal, so a caller that looks at the count despite the error finds no
    // bytes.
    count = 0;
    return Default();
}
DSRESULT CPipeStateMachine::EndRead(CPipe&) { return Default(); }
DSRESULT CPipeStateMachine::Listen(CPipe&) { return Default(); }
DSRESULT CPipeStateMachine::CloseConnection(CPipe&, bool) { return Default(); }
DSRESULT CPipeStateMachine::CloseDataConnection(CPipe&, bool) { return Default(); }

// Has a code of its own instead of the default error: a check in the closed state, which does not
// override this, reports SOCKET_DATACONNECTIONFAILED, not SOCKET_DATACONNECTIONCLOSED.
DSRESULT CPipeStateMachine::CheckDataConnection(CPipe&)
{
    return DSREPORT(kFile, __LINE__, SOCKET_DATACONNECTIONFAILED);
}

void CPipeStateMachine::ConnectionError(CPipe& pipe, DSRESULT code)
{
    pipe.HandleConnectionError(code);
}

DSRESULT CDataConnectionClosedState::OpenDataConnection(CPipe& pipe)
{
    // The method is private to CPipe. Friendship is not inherited, so a new state class needs its
    // own friend line there.
    return pipe.PrvOpenDataConnection();
}

DSRESULT CDataConnectionEstablishedState::OpenDataConnection(CPipe& pipe)
{
    // The data connection is already up, so it is checked instead of opened again, and the check's
    // result answers the request.
    return pipe.CheckDataConnection();
}

DSRESULT CDataConnectionEstablishedState::OpenConnection(CPipe& pipe)
{
    return pipe.PrvOpenConnection();
}

DSRESULT CDataConnectionEstablishedState::CloseDataConnection(CPipe& pipe, bool notify)
{
    return pipe.PrvCloseDataConnection(notify);
}

DSRESULT CDataConnectionEstablishedState::CheckDataConnection(CPipe& pipe)
{
    return pipe.CheckDataConnection();
}

DSRESULT CConnectionConnectingState::CloseConnection(CPipe& pipe, bool notify)
{
    return pipe.PrvCloseConnection(notify);
}

DSRESULT CConnectionConnectingState::CloseDataConnection(CPipe& pipe, bool notify)
{
    return pipe.PrvCloseDataConnection(notify);
}

void CConnectionConnectingState::ConnectionClosed(CPipe& pipe)
{
    // Falls back one step, not to the closed state, so OpenConnection can be asked for again
    // without opening the data connection first.
    pipe.SetState(CDataConnectionEstablishedState::m_Instance.Get());
}

DSRESULT CConnectionConnectingState::CheckDataConnection(CPipe& pipe)
{
    return pipe.CheckDataConnection();
}

// The order of begin, write and end is not checked by the state; each call goes straight on to the
// pipe.
DSRESULT CConnectionEstablishedState::BeginWrite(CPipe& pipe, uint32_t totalLength)
{
    return pipe.PrvBeginWrite(totalLength);
}

DSRESULT CConnectionEstablishedState::Write(CPipe& pipe, const unsigned char* buffer, uint32_t length)
{
    return pipe.PrvWrite(buffer, length);
}

DSRESULT CConnectionEstablishedState::Write(CPipe& pipe, CByteArrayVector& arrays)
{
    return pipe.PrvWrite(arrays);
}

DSRESULT CConnectionEstablishedState::EndWrite(CPipe& pipe) { return pipe.PrvEndWrite(); }
DSRESULT CConnectionEstablishedState::BeginRead(CPipe& pipe) { return pipe.PrvBeginRead(); }

DSRESULT CConnectionEstablishedState::Read(CPipe& pipe, unsigned char* buffer, uint32_t length)
{
    return pipe.PrvRead(buffer, length);
}

DSRESULT CConnectionEstablishedState::ReadAvailable(CPipe& pipe, unsigned char* buffer, uint32_t length,
                                                   uint32_t& count)
{
    return pipe.PrvReadAvailable(buffer, length, count);
}

DSRESULT CConnectionEstablishedState::EndRead(CPipe& pipe) { return pipe.PrvEndRead(); }
DSRESULT CConnectionEstablishedState::Listen(CPipe& pipe) { return pipe.PrvListen(); }

DSRESULT CConnectionEstablishedState::CloseConnection(CPipe& pipe, bool notify)
{
    return pipe.PrvCloseConnection(notify);
}

DSRESULT CConnectionEstablishedState::CloseDataConnection(CPipe& pipe, bool notify)
{
    // The connection goes first because it runs over the data connection. It is closed with true
    // whatever the caller passed: CloseDataConnection(pipe, false) becomes
    // PrvCloseConnection(true), then PrvCloseDataConnection(false).
    DSRESULT result = pipe.PrvCloseConnection(true);
    // A failure here leaves the data connection open, and the caller gets the code.
    if (result != 0)
        return result;
    // Called on the pipe itself and not through its state, so it runs whichever state the first
    // close left behind.
    return pipe.PrvCloseDataConnection(notify);
}

void CConnectionEstablishedState::ConnectionClosed(CPipe& pipe)
{
    // The static instance still holds a reference to this state, so replacing the pipe's own does
    // not destroy the object whose method is running.
    pipe.SetState(CDataConnectionEstablishedState::m_Instance.Get());
}

DSRESULT CConnectionEstablishedState::CheckDataConnection(CPipe& pipe)
{
    return pipe.CheckDataConnection();
}
