/*
 * Steers the pipe's traffic through one of two state objects that keep no data beyond their state
 * number and work wholly through the framework passed in. Sending and receiving normally means
 * handing calls on; during a connection test nothing goes out, while arriving traffic either
 * extends the test or ends it and is then still delivered.
 */
#include "MGFrameworkState.h"

#include "Assert.h"
#include "MGFramework.h"

namespace {

const char kFile[] = "client_common/MobileGateway/Framework/MGFrameworkState";

}  // namespace

// A state may be replaced from inside its own operation (the framework keeps
// the old object until the operation returns); no operation here touches its
// own object after calling into the framework.

CMGFrameworkState* CMGFrameworkState::InstantiateState(State state)
{
    // The switch has no default, so a value outside the enumeration reaches the assertion and
    // gives null, as STATE_NONE does. The caller owns the object returned.
    switch (state) {
    case STATE_NONE:
        return nullptr;
    case STATE_SENDRECEIVE:
        return new CMGFrameworkSendReceiveState();
    case STATE_TESTRECEIVE:
        return new CMGFrameworkTestReceiveState();
    }
    CORVANE_ASSERT(false, kFile, __LINE__);
    return nullptr;
}

void CMGFrameworkSendReceiveState::Enter(CMGFramework& fw)
{
    fw.Log("Enter CMGFrameworkSendReceiveState", 2);
    fw.ClearConnectionTest();
}

void CMGFrameworkSendReceiveState::Leave(CMGFramework& fw)
{
    fw.Log("Leave CMGFrameworkSendReceiveState", 2);
}

bool CMGFrameworkSendReceiveState::HasOutbound(CMGFramework& fw)
{
    return fw.HasPendingOutbound();
}

DSRESULT CMGFrameworkSendReceiveState::RetrieveMSG(CMGFramework& fw, CByteArray*& header, CByteArray*& cargo,
                                                   unsigned long& wait, unsigned long& handle)
{
    return fw.PrvRetrieveMSG(header, cargo, wait, handle);
}

DSRESULT CMGFrameworkSendReceiveState::ReceiveMSG(CMGFramework& fw, CByteArray& header, CByteArray* cargo,
                                                  long totalCargoSize)
{
    return fw.PrvReceiveMSG(header, cargo, totalCargoSize);
}

void CMGFrameworkSendReceiveState::ReceiveUnacceptedMSG(CMGFramework& fw, const CByteArray* bytes)
{
    fw.ReceiveUnacceptedMSG(bytes);
}

void CMGFrameworkSendReceiveState::ReceiveNFY(CMGFramework& fw, const CByteArray* bytes)
{
    fw.ReceiveNFY(bytes);
}

void CMGFrameworkTestReceiveState::Enter(CMGFramework& fw)
{
    fw.Log("Enter CMGFrameworkTestReceiveState", 2);
    // A test that cannot be started is handled like a reply without data, so the framework is not
    // left waiting for an answer that will not come.
    if (fw.StartConnectionTest() != 0)
        fw.ConnectionTestReply(nullptr);
}

void CMGFrameworkTestReceiveState::Leave(CMGFramework& fw)
{
    fw.Log("Leave CMGFrameworkTestReceiveState", 2);
    fw.ClearConnectionTest();
}

void CMGFrameworkTestReceiveState::TestReply(CMGFramework& fw, const CByteArray* data)
{
    fw.ConnectionTestReply(data);
}

void CMGFrameworkTestReceiveState::TimerExpired(CMGFramework& fw, int timerId)
{
    // No answer came within the test period, so the connection is made again, though not with a
    // full reconnect. Other timers are ignored.
    if (timerId == CMGFramework::TIMER_TEST)
        fw.ReconnectPersistentConnection(false);
}

void CMGFrameworkTestReceiveState::Traffic(CMGFramework& fw)
{
    // SetState may retire this object, so callers afterwards use only fw.
    if (!fw.ExtendConnectionTest())
        fw.SetState(STATE_SENDRECEIVE);
}

DSRESULT CMGFrameworkTestReceiveState::ReceiveMSG(CMGFramework& fw, CByteArray& header, CByteArray* cargo,
                                                  long totalCargoSize)
{
    // Comes first, so that when the test ends the framework is already sending and receiving
    // normally as it handles the message.
    Traffic(fw);
    return fw.PrvReceiveMSG(header, cargo, totalCargoSize);
}

void CMGFrameworkTestReceiveState::ReceiveUnacceptedMSG(CMGFramework& fw, const CByteArray* bytes)
{
    Traffic(fw);
    fw.ReceiveUnacceptedMSG(bytes);
}

void CMGFrameworkTestReceiveState::ReceiveNFY(CMGFramework& fw, const CByteArray* bytes)
{
    Traffic(fw);
    fw.ReceiveNFY(bytes);
}
