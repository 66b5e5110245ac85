/*
 * Builds random values and puts them together into records, changes, filters and folder infos, all
 * drawn from one generator that the caller passes in and that moves on with each draw. RandomValue
 * is the base: records, updates, filter properties and folder settings take their contents from
 * it. Ranges are kept small so that empty texts, empty lists and repeated keys turn up often.
 * Callers own what they get, and a fixed seed lets a run be repeated.
 */
#ifndef CORVANE_TESTS_RANDOMRECORDS_H
#define CORVANE_TESTS_RANDOMRECORDS_H

// Values, records and changes of every kind made from random data, for the
// cross-checks against the simulator.
#include <cmath>
#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ArrayVariant.h"
#include "Change.h"
#include "DateVariant.h"
#include "FolderInfo.h"

inline std::unique_ptr<CVariant> Int(int v)
{
    return std::unique_ptr<CVariant>(new TVariant<int>(v));
}

// The form chooses the layout on the wire: 0 puts a 16-bit length before the bytes, 1 puts ffff
// before that length, and 2 has a 32-bit byte count and two-byte units with a closing zero.
inline std::unique_ptr<CVariant> Text(const std::string& text, int form)
{
    return std::unique_ptr<CVariant>(new CStringVariant(text, form));
}

// A value of any kind, made from random data: texts without NUL, dates
// within years 1 to 9999, byte arrays that stay in memory.
inline std::unique_ptr<CVariant> RandomValue(std::mt19937& rng)
{
    auto text = [&] {
        std::string t;
        // Up to three pieces of four, two or two bytes in UTF-8. The four-byte one needs a
        // surrogate pair in UTF-16, so byte, character and unit counts differ.
        for (unsigned n = rng() % 4; n > 0; --n)
            t += (rng() % 3 == 0) ? "\xF0\x9F\x98\x80" : (rng() % 2) ? "k'" : "\xC3\xA9";
        return t;
    };
    auto real = [&] {
        // A 32-bit integer scaled by a power of two from -40 to 39 fits a double exactly and is
        // never infinite or NaN, so a round trip can be compared bit for bit.
        return std::ldexp(static_cast<double>(static_cast<int32_t>(rng())), static_cast<int>(rng() % 80) - 40);
    };
    // The product reaches about 8.6e12 ms, some 272 years either side of 1970. It is widened to 64
    // bits before the multiplication, which would overflow 32 bits.
    auto ms = [&] { return static_cast<int64_t>(static_cast<int32_t>(rng())) * 4000 + rng() % 1000; };
    // Element count for the array kinds below, 0 to 3, so empty arrays are covered as well.
    const size_t n = rng() % 4;
    switch (rng() % 15) {
    case 0: return std::unique_ptr<CVariant>(new CEmptyVariant());
    case 1: return std::unique_ptr<CVariant>(new TVariant<short>(static_cast<short>(rng())));
    case 2: return Int(static_cast<int>(rng()));
    case 3: return std::unique_ptr<CVariant>(new TVariant<double>(real()));
    case 4: return std::unique_ptr<CVariant>(new CDateVariant(ms()));
    case 5: return Text(text(), static_cast<int>(rng() % 3));
    case 6: return std::unique_ptr<CVariant>(new TVariant<bool>(rng() % 2));
    case 7: return std::unique_ptr<CVariant>(new TVariant<unsigned char>(static_cast<unsigned char>(rng())));
    case 8: { std::vector<short> v(n); for (short& x : v) x = static_cast<short>(rng());
              return std::unique_ptr<CVariant>(new TArrayVariant<short>(v.data(), static_cast<int>(n))); }
    case 9: { std::vector<int> v(n); for (int& x : v) x = static_cast<int>(rng());
              return std::unique_ptr<CVariant>(new TArrayVariant<int>(v.data(), static_cast<int>(n))); }
    case 10: { std::vector<double> v(n); for (double& x : v) x = real();
               return std::unique_ptr<CVariant>(new TArrayVariant<double>(v.data(), static_cast<int>(n))); }
    case 11: { std::vector<CDateVariant> v(n); for (CDateVariant& x : v) x.setTime(ms());
               return std::unique_ptr<CVariant>(new CDateArrayVariant(v)); }
    case 12: { auto* a = new CStringArrayVariant(); for (size_t i = 0; i < n; ++i) a->add(CStringVariant(text(), 0));
               return std::unique_ptr<CVariant>(a); }
    // A plain array is used because std::vector<bool> has no data() to hand over. All four slots
    // are filled though n is at most 3.
    case 13: { bool v[4]; for (bool& x : v) x = rng() % 2;
               return std::unique_ptr<CVariant>(new TArrayVariant<bool>(v, static_cast<int>(n))); }
    // Byte arrays draw a length of their own, 0 to 11, and may hold zero bytes, unlike the texts.
    default: { std::string v(rng() % 12, '\0'); for (char& c : v) c = static_cast<char>(rng());
               return std::unique_ptr<CVariant>(new CByteArrayVariant(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int32_t>(v.size()))); }
    }
}

inline std::string RandomKey(std::mt19937& rng)
{
    const char* pieces[] = {"a", "b", "ab", "\xC3\xA9", "z", "Supports", "0"};
    std::string key;
    // One to three pieces, so a key is never empty. Different draws can give the same key, as a
    // then b and the single piece ab do, and a map then keeps one entry for both.
    for (unsigned n = 1 + rng() % 3; n > 0; --n)
        key += pieces[rng() % 7];
    return key;
}

inline Record RandomRecord(std::mt19937& rng)
{
    Record record;
    record.setKey(std::to_string(rng() % 1000));
    // Field numbers run from -200 to 199, so the signed order of the keys is tested. A number
    // drawn twice replaces its field, and the record may end up with fewer fields than draws.
    for (unsigned n = rng() % 5; n > 0; --n)
        record.setField(static_cast<short>(rng() % 400) - 200, RandomValue(rng));
    return record;
}

inline Change RandomChange(std::mt19937& rng)
{
    Change change;
    const int type = 1 + static_cast<int>(rng() % 4);
    // The type has to be set before the payload, since a change does not take a payload that its
    // type does not call for.
    change.setOperationType(type);
    if (type == Change::DELETE) {
        change.setDeleteKey(std::to_string(rng()));
    } else if (type == Change::UPDATE) {
        std::unique_ptr<Update> update(new Update());
        update->setKey(std::to_string(rng() % 100));
        update->setFieldType(static_cast<short>(rng()));
        // Updates travel with their values in form 0, the form they are read in.
        std::unique_ptr<CVariant> value = RandomValue(rng);
        value->setEncoding(0);
        update->setValue(std::move(value));
        change.setUpdate(std::move(update));
    } else {
        // The two remaining types, a record and a record replacement, both carry a full record.
        change.setRecord(std::unique_ptr<Record>(new Record(RandomRecord(rng))));
    }
    return change;
}

inline std::unique_ptr<Filter> RandomFilter(std::mt19937& rng)
{
    std::unique_ptr<Filter> filter(new Filter());
    filter->setRemoveFromClient(static_cast<int>(rng() % 2));
    filter->setRemoveFromServer(static_cast<int>(rng() % 2));
    filter->setFilterType(static_cast<int>(rng() % 256));
    std::vector<std::unique_ptr<CVariant>> properties;
    for (unsigned n = rng() % 3; n > 0; --n) {
        properties.push_back(RandomValue(rng));
        // Properties are read in form 0.
        properties.back()->setEncoding(0);
    }
    filter->setProperties(std::move(properties));
    return filter;
}

inline FolderInfo RandomFolderInfo(std::mt19937& rng)
{
    // The folder type is drawn from the whole int range, though only one byte of it is kept.
    FolderInfo info(std::to_string(rng() % 300), RandomKey(rng), static_cast<int>(rng()),
                    static_cast<int>(rng() % 2), static_cast<int>(rng() % 2));
    const unsigned char id[] = {static_cast<unsigned char>(rng()), 0x41, 0x0A};
    // The count is 0 to 3 and so never runs past the three bytes of id; 0 gives an empty folder
    // id.
    info.setFolderId(CByteArrayVariant(id, static_cast<int32_t>(rng() % 4)));
    info.setDirtyFlag(static_cast<int>(rng() % 3));
    info.setFolderLocked(static_cast<int>(rng() % 2));
    info.setLastSyncAnchor(rng() % 2 ? "<NULL>" : RandomKey(rng));
    info.setNextSyncAnchor(RandomKey(rng));
    for (unsigned n = rng() % 5; n > 0; --n)
        info.addConfig(RandomKey(rng), RandomValue(rng));
    std::vector<std::unique_ptr<Filter>> filters;
    for (unsigned n = rng() % 3; n > 0; --n)
        filters.push_back(RandomFilter(rng));
    info.setFilters(std::move(filters));
    return info;
}

#endif
