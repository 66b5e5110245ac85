#include "ReferenceCount.h"

#include "Assert.h"

long CReferenceCount::DecrementReferenceCount()
{
    CORVANE_ASSERT(m_ReferenceCount >= 1, "client_common/Utils/ReferenceCount", 25);
    return --m_ReferenceCount;
}
