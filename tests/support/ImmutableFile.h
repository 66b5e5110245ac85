#ifndef CORVANE_TESTS_IMMUTABLEFILE_H
#define CORVANE_TESTS_IMMUTABLEFILE_H

// A file made write-protected under whoever has it open, as a user (or
// another program) would with `chattr +i`, through the chattr tool itself.
// Root alone may set the flag, and only on file systems that keep it; where
// it cannot be set, Set() says so and the test skips. The flag is cleared
// again however the test ends, so the test's files can be removed.
#include <stdlib.h>
#include <unistd.h>

#include <string>

class ImmutableFile {
public:
    explicit ImmutableFile(std::string path) : m_Path(std::move(path)) {}
    ~ImmutableFile() { Clear(); }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool Set()
    {
        if (geteuid() != 0)
            return false;
        m_Set = Run("+i");
        return m_Set;
    }
    bool Clear()
    {
        if (!m_Set)
            return true;
        m_Set = !Run("-i");
        return !m_Set;
    }

private:
    bool Run(const char* flag) const
    {
        const std::string command = std::string("chattr ") + flag + " '" + m_Path + "' 2>/dev/null";
        return system(command.c_str()) == 0;
    }

    std::string m_Path;
    bool m_Set = false;
};

#endif
