// The dynamic symbol table of libwrxkvt57.so as readelf sees it: the
// library exports exactly the listed names, all under VERS_1.0, and nothing
// else (no internal function, no data, no C++ runtime).
#include "ExportTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kVersion[] = "VERS_1.0";

struct DynamicSymbol {
    std::string name;
    std::string version;  // after "@@" or "@"
    std::string type;
    std::string bind;
    std::string section;  // UND for imports
};

// The lines `command` prints; a test failure when it cannot run.
std::vector<std::string> ReadLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    char line[4096];
    while (fgets(line, sizeof(line), pipe) != nullptr)
        lines.push_back(line);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

// Lines of `readelf --dyn-syms -W`:
//   Num: Value Size Type Bind Vis Ndx Name
std::vector<DynamicSymbol> ReadDynamicSymbols(const std::string& path)
{
    std::vector<DynamicSymbol> symbols;
    for (const std::string& line : ReadLines("readelf --dyn-syms -W '" + path + "'")) {
        std::istringstream in(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx))
            continue;
        if (num.empty() || num.back() != ':' || num == "Num:")
            continue;
        in >> name;
        DynamicSymbol s;
        s.type = type;
        s.bind = bind;
        s.section = ndx;
        const size_t at = name.find('@');
        s.name = name.substr(0, at);
        if (at != std::string::npos)
            s.version = name.substr(name.find_first_not_of('@', at));
        symbols.push_back(s);
    }
    return symbols;
}

TEST(ExportedSymbolsTest, OnlyListedNamesUnderTheVersion)
{
    std::set<std::string> listed;
    for (const ExportEntry& e : AllExports())
        listed.insert(e.name);

    const std::vector<DynamicSymbol> symbols = ReadDynamicSymbols(WRXKVT57_SO);
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> exported;
    for (const DynamicSymbol& s : symbols) {
        if (s.name.empty() || s.section == "UND" || s.bind == "LOCAL")
            continue;  // the null entry, imports, section symbols
        if (s.name == kVersion && s.section == "ABS")
            continue;  // the version node's own definition
        EXPECT_TRUE(listed.count(s.name)) << "exported but not listed: " << s.name;
        EXPECT_EQ(s.version, kVersion) << s.name;
        EXPECT_EQ(s.type, "FUNC") << s.name;
        exported.insert(s.name);
    }
    for (const std::string& name : listed)
        EXPECT_TRUE(exported.count(name)) << "listed but not exported: " << name;
}

// The library carries no C++ runtime: nothing of it may be loaded with it.
TEST(ExportedSymbolsTest, NeedsNoCxxRuntime)
{
    const std::vector<std::string> lines = ReadLines(std::string("readelf -d -W '") + WRXKVT57_SO + "'");
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        if (line.find("(NEEDED)") != std::string::npos) {
            EXPECT_EQ(line.find("libstdc++"), std::string::npos) << line;
            EXPECT_EQ(line.find("libgcc_s"), std::string::npos) << line;
        }
    }
}

}  // namespace
