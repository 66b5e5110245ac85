#ifndef CORVANE_TESTS_COMPRESSION_ZLIBPEER_H
#define CORVANE_TESTS_COMPRESSION_ZLIBPEER_H

// Python's zlib as the independent peer: files in a scratch directory go to
// a Python script and back.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "FileText.h"

inline std::string MakeScratchDirectory()
{
    std::string pattern = std::string(getenv("CORVANED_ROOT")) + "/zlib-XXXXXX";
    return mkdtemp(&pattern[0]) ? pattern : std::string();
}

// Runs the Python script text with the arguments; its standard output, and
// the exit status in *status.
inline std::string RunPython(const std::string& script, const std::string& directory, int* status)
{
    std::string path = directory + "/peer.py";
    WriteFileText(path, script);
    std::string command = std::string(CORVANE_PYTHON) + " " + path + " " + directory;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

inline std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

#endif
