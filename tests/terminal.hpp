// A child on a pseudo-terminal, and the reads and writes of a person at it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "run_program.hpp"

namespace testing_support {

// Reads from fd until the text so far ends with want, the child closes its
// side, or the given milliseconds pass without news.
inline std::string readUntil(int fd, const std::string& want, int quiet_ms = 5000) {
    std::string text;
    while (want.empty() || text.size() < want.size() ||
           text.compare(text.size() - want.size(), want.size(), want) != 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, quiet_ms) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

inline void send(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Starts the command with a new pseudo-terminal as its standard streams and
// returns the master side, or -1.
inline int startOnTerminal(const std::vector<std::string>& argv, pid_t& pid) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return -1;
    }
    const std::string terminal = ptsname(master);
    pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(terminal.c_str(), O_RDWR);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(master);
        execCommand(argv);
    }
    return master;
}

}  // namespace testing_support
