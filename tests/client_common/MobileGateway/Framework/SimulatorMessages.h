#ifndef CORVANE_TESTS_MGFRAMEWORK_SIMULATORMESSAGES_H
#define CORVANE_TESTS_MGFRAMEWORK_SIMULATORMESSAGES_H

// The gateway simulator's message layer, run once per batch of requests:
// the gateway's messages as header and cargo bytes, notifications, and the
// device's dump lines written from the dump format.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ByteArray.h"

struct SimMessage {
    std::string m_Header;
    std::string m_Cargo;
    long m_Total = 0;
    bool m_HasCargo = false;
};

inline std::string FromHexText(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One output line per request (the requests a JSON list).
inline std::vector<std::string> RunMsgLayer(const std::string& requests)
{
    std::string path = testing::TempDir() + "msglayer_XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return {};
    if (write(fd, requests.data(), requests.size()) != static_cast<ssize_t>(requests.size())) {
        close(fd);
        return {};
    }
    close(fd);
    const std::string command =
        std::string(CORVANE_PYTHON) + " " + CORVANE_GATEWAYSIM + " msglayer < " + name.data();
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        pclose(pipe);
    }
    unlink(name.data());
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

inline SimMessage ParseSimMessage(const std::string& line)
{
    SimMessage m;
    std::istringstream in(line);
    std::string header;
    std::string cargo;
    in >> header >> cargo >> m.m_Total;
    m.m_Header = FromHexText(header);
    m.m_HasCargo = cargo != "-";
    if (m.m_HasCargo)
        m.m_Cargo = FromHexText(cargo);
    return m;
}

// A JSON string's text with the escapes json.dumps writes for a dump line.
inline std::string JsonQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

#endif
