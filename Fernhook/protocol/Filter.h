#ifndef CORVANE_FERNHOOK_FILTER_H
#define CORVANE_FERNHOOK_FILTER_H

// A folder's filter: what to remove on either side, its kind and its
// properties (typed values; a date window holds minus the number of days and
// the open date bound).
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "LiteArray.h"

class Filter {
public:
    Filter();
    Filter(const Filter& other) = default;
    Filter& operator=(const Filter& other) = default;

    bool getRemoveFromServer() const { return m_removeFromServer.getValue() != 0; }
    bool getRemoveFromClient() const { return m_removeFromClient.getValue() != 0; }
    int getFilterType() const { return m_filterType.getValue(); }
    // Each keeps the low byte.
    void setRemoveFromServer(int value) { m_removeFromServer.setValue(static_cast<unsigned char>(value)); }
    void setRemoveFromClient(int value) { m_removeFromClient.setValue(static_cast<unsigned char>(value)); }
    void setFilterType(int value) { m_filterType.setValue(static_cast<unsigned char>(value)); }

    const LiteArray<std::unique_ptr<CVariant>>& getProperties() const { return m_properties; }
    // Takes the values over; empty ones are skipped.
    void setProperties(std::vector<std::unique_ptr<CVariant>> properties);
    // The milliseconds of property i when it is a date, else 0.
    int64_t getPropertyAsDate(size_t i) const;

    std::unique_ptr<Filter> clone() const { return std::unique_ptr<Filter>(new Filter(*this)); }

    // Bytes that write produces; raises the exception write would (a text
    // too long for its form), without writing anything.
    int getSize() const;
    void write(CMGOutputStream& out) const;
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    TVariant<unsigned char> m_removeFromServer;
    TVariant<unsigned char> m_removeFromClient;
    TVariant<unsigned char> m_filterType;
    // String properties are read in form 0.
    LiteArray<std::unique_ptr<CVariant>> m_properties;
};

#endif
