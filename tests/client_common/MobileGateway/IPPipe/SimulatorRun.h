/*
 * Runs the gateway simulator through the shell, with its input passed by way of a temporary file,
 * and collects all it prints into one string, which Lines can then split.
 */
#ifndef CORVANE_TESTS_IPPIPE_SIMULATORRUN_H
#define CORVANE_TESTS_IPPIPE_SIMULATORRUN_H

// One command of the gateway simulator, fed the given input, with its
// standard output as lines.
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string SimulatorTempPath(const std::string& name)
{
    // The process id keeps test processes running side by side off each other's files.
    return ::testing::TempDir() + "ippipe_" + std::to_string(getpid()) + "_" + name;
}

inline std::string RunSimulator(const std::string& arguments, const std::string& input)
{
    std::string inputPath = SimulatorTempPath("input");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // shell reads it.
    std::ofstream(inputPath) << input;
    std::string command = std::string(CORVANE_PYTHON) + " " + CORVANE_GATEWAYSIM + " " + arguments + " < " + inputPath;
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << command;
    unlink(inputPath.c_str());
    return output;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

#endif
