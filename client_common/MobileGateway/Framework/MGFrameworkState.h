#ifndef CORVANE_MGFRAMEWORK_MGFRAMEWORKSTATE_H
#define CORVANE_MGFRAMEWORK_MGFRAMEWORKSTATE_H

#include <stdint.h>

#include "ByteArray.h"
#include "Results.h"

class CMGFramework;

// What the gateway framework does with the pipe's traffic: send and receive
// normally, or hold everything back while a connection test runs. A state
// object belongs to one framework; each change of state makes a new one.
class CMGFrameworkState {
public:
    enum State { STATE_NONE = 0, STATE_SENDRECEIVE = 1, STATE_TESTRECEIVE = 2 };

    // None for STATE_NONE.
    static CMGFrameworkState* InstantiateState(State state);

    explicit CMGFrameworkState(State state) : m_State(state) {}
    virtual ~CMGFrameworkState() {}
    CMGFrameworkState(const CMGFrameworkState&) = delete;
    CMGFrameworkState& operator=(const CMGFrameworkState&) = delete;

    virtual void Enter(CMGFramework& fw) = 0;
    virtual void Leave(CMGFramework& fw) = 0;
    virtual bool HasOutbound(CMGFramework& fw) = 0;
    virtual DSRESULT RetrieveMSG(CMGFramework& fw, CByteArray*& header, CByteArray*& cargo, unsigned long& wait,
                                 unsigned long& handle) = 0;
    virtual void TestReply(CMGFramework& fw, const CByteArray* data) = 0;
    virtual void TimerExpired(CMGFramework& fw, int timerId) = 0;
    virtual DSRESULT ReceiveMSG(CMGFramework& fw, CByteArray& header, CByteArray* cargo, long totalCargoSize) = 0;
    virtual void ReceiveUnacceptedMSG(CMGFramework& fw, const CByteArray* bytes) = 0;
    virtual void ReceiveNFY(CMGFramework& fw, const CByteArray* bytes) = 0;

    State GetState() const { return m_State; }

private:
    State m_State;
};

class CMGFrameworkSendReceiveState : public CMGFrameworkState {
public:
    CMGFrameworkSendReceiveState() : CMGFrameworkState(STATE_SENDRECEIVE) {}

    void Enter(CMGFramework& fw) override;
    void Leave(CMGFramework& fw) override;
    bool HasOutbound(CMGFramework& fw) override;
    DSRESULT RetrieveMSG(CMGFramework& fw, CByteArray*& header, CByteArray*& cargo, unsigned long& wait,
                         unsigned long& handle) override;
    void TestReply(CMGFramework&, const CByteArray*) override {}
    void TimerExpired(CMGFramework&, int) override {}
    DSRESULT ReceiveMSG(CMGFramework& fw, CByteArray& header, CByteArray* cargo, long totalCargoSize) override;
    void ReceiveUnacceptedMSG(CMGFramework& fw, const CByteArray* bytes) override;
    void ReceiveNFY(CMGFramework& fw, const CByteArray* bytes) override;
};

// Nothing is sent while the loopback test runs; whatever arrives proves the
// connection alive for another test period.
class CMGFrameworkTestReceiveState : public CMGFrameworkState {
public:
    CMGFrameworkTestReceiveState() : CMGFrameworkState(STATE_TESTRECEIVE) {}

    void Enter(CMGFramework& fw) override;
    void Leave(CMGFramework& fw) override;
    bool HasOutbound(CMGFramework&) override { return false; }
    DSRESULT RetrieveMSG(CMGFramework&, CByteArray*&, CByteArray*&, unsigned long&, unsigned long&) override
    {
        return 0;
    }
    void TestReply(CMGFramework& fw, const CByteArray* data) override;
    void TimerExpired(CMGFramework& fw, int timerId) override;
    DSRESULT ReceiveMSG(CMGFramework& fw, CByteArray& header, CByteArray* cargo, long totalCargoSize) override;
    void ReceiveUnacceptedMSG(CMGFramework& fw, const CByteArray* bytes) override;
    void ReceiveNFY(CMGFramework& fw, const CByteArray* bytes) override;

private:
    // The test goes on when its timer was still armed; else back to state 1.
    void Traffic(CMGFramework& fw);
};

#endif
