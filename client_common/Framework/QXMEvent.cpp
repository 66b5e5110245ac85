#include "QXMEvent.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include <glib.h>

#include "PlatformClock.h"
#include "QXMPlatformProcess.h"

uint8_t CQXMEvent::m_NeedsProcessing = 0;
CQXMWaitingWork* CQXMWaitingWork::s_Current = nullptr;
CQXMWaitingWork* CQXMWaitingWork::s_Starting = nullptr;

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_FIBER_ANNOTATIONS 1
#endif
#endif

#ifdef CORVANE_FIBER_ANNOTATIONS
#include <sanitizer/common_interface_defs.h>
#define START_SWITCH(save, bottom, size) __sanitizer_start_switch_fiber((save), (bottom), (size))
#define FINISH_SWITCH(save, bottom, size) __sanitizer_finish_switch_fiber((save), (bottom), (size))
#else
#define START_SWITCH(save, bottom, size) ((void)(save), (void)(bottom), (void)(size))
#define FINISH_SWITCH(save, bottom, size) ((void)(save), (void)(bottom), (void)(size))
#endif

namespace {

// A pass that found nothing to do (no worker flagged, no socket to read, or
// none at all) is followed by this pause before the next one: nothing that
// could signal the event changes sooner than a socket or a timer, and a wait
// with no socket open would otherwise turn the processor at full speed for
// its whole length. Short enough that a reply seen by the next pass is not
// kept noticeably.
const uint32_t kIdlePassPauseMillis = 10;

}  // namespace

void CQXMEvent::PauseAfterIdlePass(int64_t start, uint64_t limitSeconds)
{
    if (CQXMPlatformProcess::LastPassWorked())
        return;
    uint64_t pause = kIdlePassPauseMillis;
    if (limitSeconds != 0) {
        // Never past the end of the wait.
        uint64_t passed = static_cast<uint64_t>(CPlatformClock::MonotonicSeconds() - start);
        if (passed >= limitSeconds)
            return;
        pause = std::min<uint64_t>(pause, (limitSeconds - passed) * 1000);
    }
    // Tests run waits on their own clock: the pause moves it instead of
    // sleeping.
    if (CPlatformClock::HasTestTime())
        CPlatformClock::AdvanceTestTime(static_cast<int64_t>(pause));
    else
        g_usleep(static_cast<gulong>(pause) * 1000);
}

uint8_t CQXMEvent::TakeNeedsProcessing()
{
    uint8_t needs = m_NeedsProcessing;
    m_NeedsProcessing = 0;
    return needs;
}

uint8_t CQXMEvent::Wait(uint32_t seconds)
{
    if (m_Signalled)
        return m_Signalled;
    const int64_t start = CPlatformClock::MonotonicSeconds();
    const uint64_t limit = static_cast<uint64_t>(seconds) + 1;
    if (CQXMWaitingWork::Current()) {
        CQXMWaitingWork::SuspendUntil([this] { return m_Signalled != 0; }, seconds);
        return m_Signalled;
    }
    while (static_cast<uint64_t>(CPlatformClock::MonotonicSeconds() - start) < limit) {
        CQXMPlatformProcess::Pump(0, false);
        if (m_Signalled)
            return m_Signalled;
        PauseAfterIdlePass(start, limit);
    }
    return m_Signalled;
}

void CQXMEvent::WaitForever()
{
    const int64_t start = CPlatformClock::MonotonicSeconds();
    while (!m_Signalled) {
        CQXMPlatformProcess::Pump(0, false);
        if (!m_Signalled)
            PauseAfterIdlePass(start, 0);
    }
}

// ---- Waiting work ----

CQXMWaitingWork::~CQXMWaitingWork()
{
    Abandon();
    if (m_Stack)
        munmap(m_Stack, m_StackBytes);
}

bool CQXMWaitingWork::AllocateStack()
{
    if (m_Stack)
        return true;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = kStackBytes + page;
    void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    // An overflow meets a page that stops the process at once rather than
    // writing over whatever lies below.
    if (mprotect(stack, page, PROT_NONE) != 0) {
        munmap(stack, bytes);
        return false;
    }
    m_Stack = stack;
    m_StackBytes = bytes;
    return true;
}

bool CQXMWaitingWork::Start(std::function<void()> work)
{
    if (m_Running || s_Current != nullptr || !work || !AllocateStack())
        return false;
    if (getcontext(&m_Context) != 0)
        return false;
    m_Context.uc_stack.ss_sp = m_Stack;
    m_Context.uc_stack.ss_size = m_StackBytes;
    m_Context.uc_link = &m_Caller;
    makecontext(&m_Context, &CQXMWaitingWork::Entry, 0);
    m_Work = std::move(work);
    m_Running = true;
    m_Waiting = false;
    m_Abandoning = false;
    s_Starting = this;
    SwitchIn();
    return true;
}

void CQXMWaitingWork::Resume()
{
    if (m_Running && m_Waiting && s_Current == nullptr)
        SwitchIn();
}

void CQXMWaitingWork::Abandon()
{
    if (!m_Running || s_Current != nullptr)
        return;
    m_Abandoning = true;
    // Every wait now ends at once, so this ends; code after a wait may wait
    // again, and that ends too.
    while (m_Running && m_Waiting)
        SwitchIn();
}

void CQXMWaitingWork::SwitchIn()
{
    m_Waiting = false;
    s_Current = this;
    void* fake = nullptr;
    START_SWITCH(&fake, m_Stack, m_StackBytes);
    swapcontext(&m_Caller, &m_Context);
    FINISH_SWITCH(fake, nullptr, nullptr);
    s_Current = nullptr;
}

bool CQXMWaitingWork::Suspend()
{
    if (s_Current != this || m_Abandoning)
        return false;
    m_Waiting = true;
    void* fake = nullptr;
    START_SWITCH(&fake, m_CallerBottom, m_CallerBytes);
    swapcontext(&m_Context, &m_Caller);
    FINISH_SWITCH(fake, &m_CallerBottom, &m_CallerBytes);
    return !m_Abandoning;
}

CQXMWaitingWork::YieldOutcome CQXMWaitingWork::YieldToLoop()
{
    CQXMWaitingWork* work = s_Current;
    if (work == nullptr)
        return kOutsideWork;
    return work->Suspend() ? kResumed : kAbandoned;
}

bool CQXMWaitingWork::SuspendUntil(const std::function<bool()>& done, uint32_t limitSeconds)
{
    const int64_t start = CPlatformClock::MonotonicSeconds();
    const uint64_t limit = static_cast<uint64_t>(limitSeconds) + 1;
    while (!done() && static_cast<uint64_t>(CPlatformClock::MonotonicSeconds() - start) < limit) {
        if (YieldToLoop() != kResumed)
            break;
    }
    return done();
}

void CQXMWaitingWork::Entry()
{
    CQXMWaitingWork* self = s_Starting;
    s_Starting = nullptr;
    FINISH_SWITCH(nullptr, &self->m_CallerBottom, &self->m_CallerBytes);
    // Nothing may unwind off this stack.
    try {
        self->m_Work();
    } catch (const std::exception& error) {
        g_warning("waiting work ended with an exception: %s", error.what());
    } catch (...) {
        g_warning("waiting work ended with an exception");
    }
    self->m_Work = nullptr;
    self->m_Running = false;
    self->m_Waiting = false;
    // The stack is left for good: uc_link goes back to the loop.
    START_SWITCH(nullptr, self->m_CallerBottom, self->m_CallerBytes);
}
