/*
 * Chooses the ping interval in minutes and, in adaptive mode, searches for the longest one that
 * works. A success raises the interval by a step. A failure returns to the last interval that
 * worked and locks further growth until an alarm is due, or steps down if no shorter one is known.
 * Changes to the interval pass through SetPing, which applies the bounds, and the last success is
 * kept in the settings for the next start.
 */
#include "PingStatus.h"

#include "FWLogger.h"
#include "Time.h"
#include "TimeObservable.h"

namespace {

// A step of a percentage of the interval, at least one minute; in 64 bits,
// as server percentages may be anything.
uint64_t Step(uint32_t minutes, uint32_t percent)
{
    // 15 minutes at 20 percent give 3. At 5 percent the division gives 0 and the result is 1, as
    // it is for a percentage of 0.
    uint64_t step = static_cast<uint64_t>(minutes) * percent / 100;
    return step < 1 ? 1 : step;
}

}  // namespace

CPingStatus::CPingStatus(CSettingsInterface* settings, bool adaptive)
    : CObserver("PingStatus"), m_Default(kDefaultPing), m_PingMax(0), m_PingMin(0), m_Increment(0), m_Decrement(0),
      m_Current(0), m_LastSuccessful(0), m_MinFailed(0), m_MaxFailed(0), m_MaxSucceeded(0), m_MinSucceeded(0),
      m_Adaptive(adaptive), m_CanIncrement(true), m_Settings(settings)
{
    bool has = false;
    uint32_t stored = 0;
    // The value is used only if the setting exists and can be read. A stored 0 counts as no
    // earlier success and leaves the current interval unset.
    if (m_Settings && m_Settings->PrvHasSetting(kLastSuccessfulSetting, has) == 0 && has &&
        m_Settings->GetSetting(kLastSuccessfulSetting, stored) == 0)
        m_LastSuccessful = stored;
    if (m_LastSuccessful != 0)
        m_Current = m_LastSuccessful;
}

uint32_t CPingStatus::GetPing()
{
    // Zero means that nothing has been chosen yet, so the default is taken on first use and kept
    // from then on.
    if (m_Current == 0)
        m_Current = m_Default;
    return m_Current;
}

uint32_t CPingStatus::ValidatePing(uint32_t minutes)
{
    if (!m_Adaptive)
        return minutes;
    // A bound of 0 means no bound. The maximum is tested first, which is sound only while it is
    // not below the minimum; SetParameters sees to that.
    if (m_PingMax != 0 && minutes > m_PingMax)
        minutes = m_PingMax;
    else if (m_PingMin != 0 && minutes < m_PingMin)
        minutes = m_PingMin;
    // Comes after the configured bounds, so the range from 1 to kMaxPing holds even if they lie
    // outside it.
    if (minutes < 1)
        minutes = 1;
    return minutes > kMaxPing ? kMaxPing : minutes;
}

bool CPingStatus::SetPing(uint32_t minutes)
{
    minutes = ValidatePing(minutes);
    // Compared after clamping: with a maximum and current interval of 30, a request for 33 becomes
    // 30 and reports no change.
    if (minutes == m_Current)
        return false;
    m_Current = minutes;
    return true;
}

bool CPingStatus::SetParameters(uint32_t defaultPing, uint32_t decrement, uint32_t increment, uint32_t minimum,
                                uint32_t maximum)
{
    // Swapped only if both are set, since a maximum of 0 is no limit rather than a low one.
    if (maximum != 0 && minimum != 0 && maximum < minimum) {
        CStringBuffer<char> text;
        text.Append("Ping status: maximum ");
        text.AppendNumber(maximum);
        text.Append(" below minimum ");
        text.AppendNumber(minimum);
        text.Append(", bounds swapped");
        CFWLogger::Log(text.GetPointer(), 0);
        uint32_t swap = maximum;
        maximum = minimum;
        minimum = swap;
    }
    if (defaultPing != 0)
        m_Default = defaultPing;
    m_Decrement = decrement;
    m_Increment = increment;
    m_PingMin = minimum;
    m_PingMax = maximum;
    // Fits the current interval into the new bounds. A new default matters only if no interval was
    // chosen yet, and the result is then true only if the bounds move it.
    return SetPing(GetPing());
}

bool CPingStatus::SetDefaults()
{
    m_Default = kDefaultPing;
    // Cleared before SetPing, so that old bounds cannot clamp the default. The record of successes
    // and failures stays.
    m_Decrement = m_PingMin = m_PingMax = m_Increment = 0;
    return SetPing(kDefaultPing);
}

bool CPingStatus::PingSucceeded()
{
    uint32_t current = GetPing();
    if (m_LastSuccessful != current) {
        // Success at a shorter interval than the last good one lowers the reference point, so
        // growth may start again from there.
        if (current < m_LastSuccessful)
            SetCanIncrement(true);
        m_LastSuccessful = current;
        // Written only when the value changed, and also without adaptive mode, as the test for
        // that comes later.
        if (m_Settings)
            m_Settings->SetSetting(kLastSuccessfulSetting, m_LastSuccessful);
    }
    if (!m_Adaptive)
        return false;
    if (current > m_MaxSucceeded)
        m_MaxSucceeded = current;
    if (m_MinSucceeded == 0 || current < m_MinSucceeded)
        m_MinSucceeded = current;
    if (!m_CanIncrement)
        return false;
    // From 15 with an increment of 20 percent the next interval is 18. The sum is 64 bits wide and
    // is capped before the cast, so it cannot wrap to a small number.
    uint64_t raised = current + Step(current, m_Increment);
    return SetPing(raised > kMaxPing ? kMaxPing : static_cast<uint32_t>(raised));
}

void CPingStatus::PingFailed()
{
    if (!m_Adaptive)
        return;
    uint32_t current = GetPing();
    if (current > m_MaxFailed)
        m_MaxFailed = current;
    if (m_MinFailed == 0 || current < m_MinFailed)
        m_MinFailed = current;
    // If 15 worked and 18 fails, the interval returns to 15 and growth is locked. Without the
    // lock, the next success at 15 would raise it to 18 again.
    if (m_LastSuccessful != 0 && m_LastSuccessful < current) {
        SetCanIncrement(false);
        SetPing(m_LastSuccessful);
        return;
    }
    uint64_t step = Step(current, m_Decrement);
    // From 15 with a decrement of 20 percent this gives 12. A step as large as the interval gives
    // 1 instead of an unsigned underflow.
    SetPing(step < current ? static_cast<uint32_t>(current - step) : 1);
}

void CPingStatus::SetCanIncrement(bool canIncrement)
{
    m_CanIncrement = canIncrement;
    CTime* time = CTime::GetInstance();
    if (!m_Adaptive || time == nullptr)
        return;
    // Unlocking drops the pending alarm. Locking again while one is pending leaves it as it is, so
    // repeated failures do not put off the unlock.
    if (canIncrement)
        time->RemoveTimeObserver(this, -1);
    else if (!time->HasTimeObserver(this, -1))
        time->SetAlarm(this, kIncrementLockSeconds, -1);
}

void CPingStatus::Update(CObservable*, unsigned long, observer_identity type, unsigned long additionalData)
{
    if (type != OBSERVER_TIME)
        return;
    const CTimeNotification* notice = reinterpret_cast<const CTimeNotification*>(additionalData);
    // A notice without data is treated like a due alarm and lifts the lock.
    if (notice == nullptr) {
        SetCanIncrement(true);
        return;
    }
    // A clock change re-announces the alarm; only a due one lifts the lock.
    if (notice->m_Data != nullptr && notice->m_Type != 1)
        SetCanIncrement(true);
}

void CPingStatus::Dump(CStringBuffer<char>& out) const
{
    out.Append("Ping status: Current ping=");
    // Reads the field directly, not through GetPing, so it shows 0 until an interval has been
    // chosen.
    out.AppendNumber(m_Current);
    if (!m_Adaptive)
        return;
    const struct {
        const char* name;
        uint32_t value;
    } fields[] = {
        {", Can increment=", m_CanIncrement ? 1u : 0u}, {", Last successful=", m_LastSuccessful},
        {", Min failed=", m_MinFailed},                 {", Max failed=", m_MaxFailed},
        {", Min succeeded=", m_MinSucceeded},           {", Max succeeded=", m_MaxSucceeded},
        {", Inc=", m_Increment},                        {", Dec=", m_Decrement},
        {", Min=", m_PingMin},                          {", Max=", m_PingMax},
    };
    for (const auto& field : fields) {
        out.Append(field.name);
        out.AppendNumber(field.value);
    }
}
