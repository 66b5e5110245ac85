#ifndef CORVANE_TESTS_COMMANDSAMPLES_H
#define CORVANE_TESTS_COMMANDSAMPLES_H

// Pieces of sample commands shared by the command tests: values of every
// kind, the plugin's date filter, and the factory row of a class.
#include <memory>
#include <random>
#include <vector>

#include "ArrayVariant.h"
#include "ByteArrayVariant.h"
#include "DateVariant.h"
#include "FHCommand.h"
#include "Filter.h"

inline std::unique_ptr<CVariant> Int(int v)
{
    return std::unique_ptr<CVariant>(new TVariant<int>(v));
}

// The row whose identifier is the given one, or none.
inline const CommandFactoryEntry* FactoryRow(const Guid& id)
{
    for (size_t i = 0; i < kCommandFactoryRows; ++i) {
        if (CompareClassID(*CommandFactoryTable[i].classId, id))
            return &CommandFactoryTable[i];
    }
    return nullptr;
}

// The plugin's date filter: type 4, removed from the client, minus the day
// count and the open bound unflagged.
inline std::unique_ptr<Filter> DateFilter(int days)
{
    std::unique_ptr<Filter> filter(new Filter());
    filter->setFilterType(4);
    filter->setRemoveFromClient(1);
    filter->setRemoveFromServer(0);
    std::vector<std::unique_ptr<CVariant>> properties;
    properties.push_back(Int(-days));
    std::unique_ptr<CDateVariant> bound(new CDateVariant(CDateVariant::FILTER_NULL_DATE));
    bound->setUseServerOffset(false);
    properties.push_back(std::move(bound));
    filter->setProperties(std::move(properties));
    return filter;
}

// Kinds 0 to 14: one of each type code.
inline std::unique_ptr<CVariant> PropertyOfKind(std::mt19937& rng, int kind)
{
    const int n = static_cast<int>(rng() % 3);
    const int ints[] = {static_cast<int>(rng()), -1, 7};
    const bool bools[] = {true, false, true};
    const short shorts[] = {-3, 4, 5};
    const double reals[] = {2.5, -1e300, 0.0};
    const unsigned char bytes[] = {0x41, 0x0A, 0x00};
    switch (kind) {
    case 0: return std::unique_ptr<CVariant>(new CEmptyVariant());
    case 1: return std::unique_ptr<CVariant>(new TVariant<short>(static_cast<short>(rng())));
    case 2: return Int(static_cast<int>(rng()));
    case 3: return std::unique_ptr<CVariant>(new TVariant<double>(static_cast<int32_t>(rng()) / 64.0));
    case 4: return std::unique_ptr<CVariant>(new CDateVariant(static_cast<int64_t>(rng()) * 1000));
    case 5: return std::unique_ptr<CVariant>(new CStringVariant(rng() % 2 ? "On" : "\xC3\xA9t\xC3\xA9", 0));
    case 6: return std::unique_ptr<CVariant>(new TVariant<bool>(rng() % 2));
    case 7: return std::unique_ptr<CVariant>(new TVariant<unsigned char>(static_cast<unsigned char>(rng())));
    case 8: return std::unique_ptr<CVariant>(new TArrayVariant<short>(shorts, n));
    case 9: return std::unique_ptr<CVariant>(new TArrayVariant<int>(ints, n));
    case 10: return std::unique_ptr<CVariant>(new TArrayVariant<double>(reals, n));
    case 11: return std::unique_ptr<CVariant>(new CDateArrayVariant(std::vector<CDateVariant>(static_cast<size_t>(n))));
    case 12: return std::unique_ptr<CVariant>(new CStringArrayVariant("a,bc", ","));
    case 13: return std::unique_ptr<CVariant>(new TArrayVariant<bool>(bools, n));
    default: return std::unique_ptr<CVariant>(new CByteArrayVariant(bytes, n));
    }
}

#endif
