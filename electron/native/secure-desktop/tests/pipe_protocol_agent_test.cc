// The real agent's pipe server against clients that would wear it down: one that floods the
// pipe in a single write.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_client.h"

namespace {

using namespace securetest;

class AgentPipeServer : public ShellMachine {
  protected:
    void SetUp() override { start(description()); }
};

TEST_F(AgentPipeServer, AClientThatWritesMoreThan64KiBAtOnceIsDropped) {
    Agent agent;
    Client c;
    greet(c);
    // 20000 empty frames that mean nothing, in one write: the agent's pipe takes 64 KiB of them
    // and the rest of the write waits, but what waits for the agent is all of it.
    std::vector<uint8_t> flood(100000, 0);
    c.send(flood);
    EXPECT_TRUE(c.dropped());
    // The next client is served.
    c.close();
    Client next;
    greet(next);
}

}  // namespace
