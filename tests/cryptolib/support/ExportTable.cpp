#include "ExportTable.h"

#include <tuple>

namespace {

template <typename... Args>
constexpr unsigned ArgsBeforeContext(CryptoStatus (*)(Args...))
{
    return sizeof...(Args) - 1;
}

template <typename... Args>
CryptoStatus CallWithNullArgs(CryptoStatus (*fn)(Args...), CryptoGlobalContext* ctx)
{
    std::tuple<Args...> args{};
    std::get<sizeof...(Args) - 1>(args) = ctx;
    return std::apply(fn, args);
}

// Taking each export's address checks that the names list and the headers
// agree: a listed name without a declaration, or with another argument
// count, does not compile.
#define WRX57_EXPORT_ENTRY(name, argc)                                                  \
    {"wrx57_" #name, argc, reinterpret_cast<CryptoSlotFn>(&wrx57_##name),               \
     [](CryptoGlobalContext* ctx) {                                                     \
         static_assert(ArgsBeforeContext(&wrx57_##name) == argc,                        \
                       "wrx57_" #name ": argument count differs from the names list");  \
         return CallWithNullArgs(&wrx57_##name, ctx);                                   \
     }},

}  // namespace

const std::vector<ExportEntry>& AllExports()
{
    static const std::vector<ExportEntry> exports = {
#include "wrx57_export_table.inc"
    };
    return exports;
}

#undef WRX57_EXPORT_ENTRY

const ExportEntry* FindExport(const std::string& name)
{
    for (const ExportEntry& entry : AllExports()) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}
