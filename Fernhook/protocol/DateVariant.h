#ifndef CORVANE_FERNHOOK_DATEVARIANT_H
#define CORVANE_FERNHOOK_DATEVARIANT_H

// A date: milliseconds since 1970-01-01 00:00 UTC. On the wire an OLE
// Automation date (days since 1899-12-30 as a little-endian double), shifted
// by the sync server's UTC offset when the value asks for it; as text
// "%Y-%m-%d %T" in UTC.
#include <stdint.h>

#include <string>

#include "Variant.h"

class CDateVariant : public CVariant {
public:
    // The device's and the server's offsets from UTC in seconds (east
    // positive), as the last SetServerTimeZone found them; 0 before.
    static int64_t client_tz_offset_seconds;
    static int64_t s_current_server_tz_offset_seconds;
    // The time that stands for no date in filters (OLE day -99999.0).
    static constexpr int64_t FILTER_NULL_DATE = -10849075200000LL;

    CDateVariant();
    explicit CDateVariant(int64_t time);
    // "%Y-%m-%d %T" as UTC. A text that matches only in part keeps the fields
    // parsed before the mismatch; the others stay zero.
    explicit CDateVariant(const std::string& text);
    CDateVariant(const CDateVariant&) = default;
    // Takes the time only: the target keeps its own offset flag.
    CDateVariant& operator=(const CDateVariant& other)
    {
        m_time = other.m_time;
        return *this;
    }

    int64_t getTime() const { return m_time; }
    void setTime(int64_t time) { m_time = time; }
    bool getUseServerOffset() const { return m_useServerOffset; }
    void setUseServerOffset(bool use) { m_useServerOffset = use; }

    bool operator<(const CDateVariant& other) const { return m_time < other.m_time; }
    bool operator>(const CDateVariant& other) const { return m_time > other.m_time; }
    bool operator==(const CDateVariant& other) const { return m_time == other.m_time; }
    bool operator!=(const CDateVariant& other) const { return m_time != other.m_time; }

    int getSize() const override { return 8; }
    // The server offset is added only when the flag asks for it...
    void write(CMGOutputStream& out) const override;
    // ...but always taken off what is read. A wire date that is not a
    // finite number of milliseconds within 64 bits is malformed.
    void read(CMGInputStream& in) override;
    std::string toString() const override;

    // Records the device's offset now, then the offset now in the zone (a
    // TZ value); TZ is as before afterwards (unset when it was unset or
    // empty).
    static void SetServerTimeZone(const char* zone);

private:
    bool m_useServerOffset;
    int64_t m_time;
};

#endif
