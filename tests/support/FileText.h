#ifndef CORVANE_TESTS_FILETEXT_H
#define CORVANE_TESTS_FILETEXT_H

// Whole files as text, for tests that check what the code wrote.
#include <fstream>
#include <sstream>
#include <string>

// The file's bytes; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

#endif
