#ifndef CORVANE_MGFRAMEWORK_JUNCTION_H
#define CORVANE_MGFRAMEWORK_JUNCTION_H

#include <stdint.h>

#include "MGJunctionLink.h"
#include "PipeAdapter.h"
#include "RefPtr.h"
#include "Vector.h"

class CMGFramework;

// Joins one gateway framework to its pipe: it follows the pipe's states,
// hands received packets to the framework and, as work of the scheduler,
// moves the framework's next message onto the pipe or lets the framework
// take in a waiting global session.
//
// Its work step and observer entry run from the main loop: whatever a
// framework or plug-in throws is caught and logged there, never let through.
class CJunction : public CMGJunctionLink {
public:
    // The pipe's states the junction follows.
    static constexpr int32_t kPipeStateMask = 0x465;
    enum WorkFlag { WORK_CHECKMESSAGES = 0, WORK_ACTIVATE = 1, WORK_FLAG_COUNT = 2 };

    CJunction(CMGFramework& framework, CPipeAdapter& pipe);
    ~CJunction() override;

    void RequestCheckMessages() override;
    void RequestActivateGlobalSessions() override;
    void Stop() override;

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    void DoWork(uint8_t* flag) override;
    void LogWork(const char* text, const uint8_t* flag);

    // Moves the framework's next message onto the pipe.
    DSRESULT CheckMessages();

    bool IsStopped() const { return m_Stop; }
    bool IsConnected() const { return m_Connected; }
    bool IsActive() const { return m_Active; }
    bool AcceptsUnconnected() const { return m_AcceptUnconnected; }
    const uint8_t* GetFlags() const { return m_Flags; }

private:
    void UpdatePipe(uint32_t state, unsigned long additionalData);
    void UpdateTime(unsigned long additionalData);
    void Received(const void* packet);
    void Activated();
    void Deactivated();
    void Flag(WorkFlag flag);
    void SetAlarm(unsigned long seconds);
    void RemoveAlarms();

    CRefPtr<CMGFramework> m_Framework;
    CRefPtr<CPipeAdapter> m_Pipe;
    bool m_Stop;
    bool m_Connected;
    bool m_AcceptUnconnected;
    bool m_Active;
    bool m_Queued;
    uint8_t m_Flags[WORK_FLAG_COUNT];
    unsigned long m_ResendWait;
};

// Every junction of the process.
class CJunctionStore {
public:
    static void Create();
    static void Destroy();
    static void Add(CJunction* junction);
    static void Remove(CJunction* junction);
    // Flags message work on every junction.
    static void PokeAll();
    // Runs each junction's message check in turn until one fails.
    static DSRESULT CheckAll();
    static uint32_t GetCount() { return m_Junctions != nullptr ? m_Junctions->GetCount() : 0; }

    static CRefVector<CJunction>* m_Junctions;
};

#endif
