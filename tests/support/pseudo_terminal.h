// A pseudo-terminal for tests: keys are typed on the master side, and what
// the program drew there is read back.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "app/terminal/prompts.h"

struct PseudoTerminal {
  PseudoTerminal() {
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Keys typed before a prompt switches to raw mode reach it unchanged.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  void type(const std::string& keys) const {
    EXPECT_EQ(::write(master, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  // Everything drawn since the last call.
  std::string screen() const {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  void hangUp() {
    ::close(master);
    master = -1;
  }
  app::Terminal terminal() const { return {slave, slave}; }

  int master = -1;
  int slave = -1;
};
