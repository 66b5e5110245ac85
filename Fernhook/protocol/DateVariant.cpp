#include "DateVariant.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// Milliseconds from 1899-12-30 00:00 to 1970-01-01 00:00 (25569 days).
const int64_t kOleEpochOffsetMs = 2209161600000LL;
const double kMsPerDay = 86400000.0;
// Doubles of this size or more no longer fit a signed 64-bit integer.
const double kInt64Bound = 9223372036854775808.0;

int64_t CheckedAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        ThrowMalformed();
    return sum;
}

int64_t ServerOffsetMs()
{
    int64_t ms;
    if (__builtin_mul_overflow(CDateVariant::s_current_server_tz_offset_seconds, 1000, &ms))
        ThrowMalformed();
    return ms;
}

int64_t LocalOffsetNow()
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    return local.tm_gmtoff;
}

// Puts TZ back as it was on every way out: unset when it was unset or empty.
class TzRestorer {
public:
    TzRestorer()
    {
        const char* tz = getenv("TZ");
        m_HadValue = tz != nullptr && *tz != '\0';
        if (m_HadValue)
            m_Value = tz;
    }
    ~TzRestorer()
    {
        if (m_HadValue)
            setenv("TZ", m_Value.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TzRestorer(const TzRestorer&) = delete;
    TzRestorer& operator=(const TzRestorer&) = delete;

private:
    bool m_HadValue;
    std::string m_Value;
};

}  // namespace

int64_t CDateVariant::client_tz_offset_seconds = 0;
int64_t CDateVariant::s_current_server_tz_offset_seconds = 0;
constexpr int64_t CDateVariant::FILTER_NULL_DATE;

CDateVariant::CDateVariant() : CVariant(VariantType::Date), m_useServerOffset(true), m_time(0) {}

CDateVariant::CDateVariant(int64_t time)
    : CVariant(VariantType::Date), m_useServerOffset(true), m_time(time)
{
}

CDateVariant::CDateVariant(const std::string& text)
    : CVariant(VariantType::Date), m_useServerOffset(true), m_time(0)
{
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    strptime(text.c_str(), "%Y-%m-%d %T", &fields);
    // As UTC: a local-time reading shifted by the offset recorded at the
    // last SetServerTimeZone would move by an hour across a daylight-saving
    // change in between.
    time_t seconds = timegm(&fields);
    int64_t ms;
    if (__builtin_mul_overflow(static_cast<int64_t>(seconds), 1000, &ms))
        ms = 0;
    m_time = ms;
}

void CDateVariant::write(CMGOutputStream& out) const
{
    int64_t t = CheckedAdd(m_time, kOleEpochOffsetMs);
    if (m_useServerOffset)
        t = CheckedAdd(t, ServerOffsetMs());
    double x = static_cast<double>(t) / kMsPerDay;
    // Before 1899-12-30 the whole part counts days back while the fraction
    // still runs forward through the day.
    double ole = floor(x) - fabs(floor(x)) + fabs(x);
    uint64_t bits;
    memcpy(&bits, &ole, sizeof bits);
    WriteUInt64(out, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void CDateVariant::read(CMGInputStream& in)
{
    uint64_t bits = ReadUInt64(in);
    double v;
    memcpy(&v, &bits, sizeof v);
    if (!isfinite(v))
        ThrowMalformed();
    double days = trunc(v) + fabs(fmod(v, 1.0));
    // Rounded, not truncated: the product lands a hair below a whole
    // millisecond for many times that were whole when written.
    double ms = nearbyint(days * kMsPerDay);
    if (!(fabs(ms) < kInt64Bound))
        ThrowMalformed();
    int64_t t = CheckedAdd(static_cast<int64_t>(ms), -kOleEpochOffsetMs);
    m_time = CheckedAdd(t, -ServerOffsetMs());
}

std::string CDateVariant::toString() const
{
    time_t seconds = static_cast<time_t>(m_time / 1000);
    struct tm fields;
    if (gmtime_r(&seconds, &fields) == nullptr)
        return std::string();
    // Years beyond four digits need more than the usual 19 characters.
    char text[64];
    size_t length = strftime(text, sizeof text, "%Y-%m-%d %T", &fields);
    return std::string(text, length);
}

void CDateVariant::SetServerTimeZone(const char* zone)
{
    client_tz_offset_seconds = LocalOffsetNow();
    TzRestorer restorer;
    setenv("TZ", zone ? zone : "", 1);
    tzset();
    s_current_server_tz_offset_seconds = LocalOffsetNow();
}
