#include "IncrementalReader.h"

#include "PlatformClock.h"

namespace {

const char kFile[] = "client_common/Transport/IncrementalReader";

// What one step asks of the source: enough for most units at once, without
// reserving room for a length nobody has sent yet.
constexpr uint32_t kStep = 16 * 1024;

}  // namespace

uint32_t CIncrementalReader::s_UnitDeadline = CIncrementalReader::kUnitDeadlineSeconds;

DSRESULT CIncrementalReader::Take(const Source& source, uint32_t wanted)
{
    while (m_Bytes.size() < wanted) {
        uint32_t step = wanted - Size();
        if (step > kStep)
            step = kStep;
        size_t before = m_Bytes.size();
        m_Bytes.resize(before + step);
        uint32_t count = 0;
        DSRESULT result = source(m_Bytes.data() + before, step, count);
        if (count > step)
            count = 0;
        m_Bytes.resize(before + count);
        if (before == 0 && count > 0)
            m_Deadline = CPlatformClock::MonotonicSeconds() + static_cast<int64_t>(s_UnitDeadline);
        if (result != 0)
            return result;
        if (count == 0)
            break;
    }
    if (m_Bytes.size() < wanted && IsPastDeadline())
        return DSREPORT(kFile, __LINE__, SOCKET_TIMEOUT);
    return 0;
}

bool CIncrementalReader::IsPastDeadline() const
{
    return IsStarted() && CPlatformClock::MonotonicSeconds() >= m_Deadline;
}

unsigned long CIncrementalReader::SecondsLeft() const
{
    int64_t left = m_Deadline - CPlatformClock::MonotonicSeconds();
    return left < 1 ? 1ul : static_cast<unsigned long>(left);
}

void CIncrementalReader::Clear()
{
    m_Bytes.clear();
    // A long frame's room goes with it; a usual one's is kept for the next.
    if (m_Bytes.capacity() > 4 * kStep)
        std::vector<unsigned char>().swap(m_Bytes);
}
