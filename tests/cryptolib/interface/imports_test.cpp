// What libwrxkvt57.so takes from the system: the C runtime and the maths
// library at most (plus the sanitizer runtimes in sanitizer builds), and
// never the platform allocator, since every byte comes through the caller's
// context.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

bool Allowed(const std::string& library)
{
    static const char* const kPrefixes[] = {"libc.so", "libm.so", "ld-linux", "libasan.so",
                                            "libubsan.so"};
    for (const char* prefix : kPrefixes) {
        if (library.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

TEST(LibraryImportsTest, OnlyTheCRuntimeAndMaths)
{
    const std::vector<std::string> lines =
        ReadLines(std::string("readelf -d -W '") + WRXKVT57_SO + "'");
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        const size_t open = line.find('['), close = line.find(']');
        ASSERT_NE(open, std::string::npos) << line;
        const std::string library = line.substr(open + 1, close - open - 1);
        EXPECT_TRUE(Allowed(library)) << "needs " << library;
    }
}

TEST(LibraryImportsTest, NoPlatformAllocator)
{
    static const std::set<std::string> kAllocator = {"malloc", "calloc", "realloc", "free",
                                                     "posix_memalign", "aligned_alloc",
                                                     "_Znwm", "_Znwj", "_ZdlPv"};
    for (const std::string& line :
         ReadLines(std::string("readelf --dyn-syms -W '") + WRXKVT57_SO + "'")) {
        std::istringstream in(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx >> name) || ndx != "UND")
            continue;
        EXPECT_EQ(kAllocator.count(name.substr(0, name.find('@'))), 0u) << "imports " << name;
    }
}

}  // namespace
