// Runs a peer command through the shell and gives back what it printed,
// without the trailing line ends; empty when it could not be started.
#ifndef CORVANE_TESTS_CRYPTOLIB_SUPPORT_RUNCOMMAND_H
#define CORVANE_TESTS_CRYPTOLIB_SUPPORT_RUNCOMMAND_H

#include <cstdio>
#include <string>

inline std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

#endif
