// The real agent's pipe server against clients that would wear it down: one that floods the
// pipe in a single write, programs that connect and are refused in a loop, and a connect event
// that cannot be made.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent_client.h"

namespace {

using namespace securetest;

constexpr const char* kRejected = "Rejected named-pipe client";
const std::regex kLeftOut("Rejected named-pipe clients left out of the log: ([0-9]+)");

// The agent's lines about refused clients, from the event log the agent mirrors its log to, with
// their times (machine clock, ns). The agent decides on its own clock (milliseconds) whether a
// refusal gets a line, at the refusal: after the client's connection was made, before the line's
// record, which is taken once the line has been written (as late as a loaded machine makes it).
// Lines decided a second apart are at least a second less a tick apart from the first's
// connection to the second's record, however late either record comes.
constexpr int64_t kSecondLessATick = 999000000;
struct Rejections {
    std::vector<int64_t> lines;        // "Rejected named-pipe client"
    std::vector<int64_t> connections;  // when the client of each of those lines connected
    std::vector<uint64_t> leftOut;     // the counts of the lines that tell how many were left out
    uint64_t total() const {
        uint64_t n = lines.size();
        for (uint64_t c : leftOut) n += c;
        return n;
    }
};

Rejections rejections() {
    const std::wstring pipe = pipeName(false);  // ASCII
    std::vector<int64_t> connects;
    for (const auto& e : simctl::journal("pipes")) {
        if (e["event"] == "connect" && e["name"] == std::string(pipe.begin(), pipe.end()))
            connects.push_back(e["t"].get<int64_t>());
    }
    std::sort(connects.begin(), connects.end());
    Rejections r;
    for (const auto& e : simctl::journal("eventlog")) {
        std::string text = e["strings"][0];
        std::smatch m;
        if (text == kRejected) {
            int64_t t = e["t"].get<int64_t>();
            r.lines.push_back(t);
            // The agent serves one connection at a time and makes the next pipe instance only
            // after the refusal's line: the refused client is the last one connected before it.
            auto after = std::lower_bound(connects.begin(), connects.end(), t);
            r.connections.push_back(after == connects.begin() ? 0 : *std::prev(after));
        } else if (std::regex_match(text, m, kLeftOut)) {
            r.leftOut.push_back(std::stoull(m[1]));
        }
    }
    return r;
}

// The shortest time from `from[i - 1]` to the record of line i, or a day for fewer than two
// lines.
int64_t closestAfter(const std::vector<int64_t>& lines, const std::vector<int64_t>& from) {
    int64_t closest = 86400 * 1000000000LL;
    for (size_t i = 1; i < lines.size(); i++) closest = std::min(closest, lines[i] - from[i - 1]);
    return closest;
}

// Whether the rejections reach `count` within 20 s.
bool rejectionsReach(uint64_t count) {
    auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        if (rejections().total() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class AgentPipeServer : public ShellMachine {
  protected:
    void SetUp() override { start(description()); }
    // This process as another program of the console user: the agent refuses it.
    void asAnotherProgram() {
        runAs("C:\\Users\\user\\AppData\\Local\\Temp\\other.exe", kUser, 1, "medium");
    }
    // The protected log file's lines, without their time stamps (the UTF-16LE holds ASCII).
    std::vector<std::string> logLines() {
        std::ifstream in(
            onDrive(*machine_, "C:\\ProgramData\\Orvendelia Secure Desktop\\secure-desktop.log"),
            std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> lines;
        std::string line;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            line += bytes[i];
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                // "2026-01-05T07:08:09Z " and the message
                lines.push_back(line.substr(21, line.size() - 23));
                line.clear();
            }
        }
        return lines;
    }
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

TEST_F(AgentPipeServer, RefusedClientsAreLoggedOnceASecondAndTheRestCounted) {
    Agent agent;
    Client first;
    greet(first);
    first.close();
    asAnotherProgram();
    // Connect and go, again and again, for 2.5 s: each connection the agent takes is refused.
    uint64_t connections = 0;
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(2500)) {
        HANDLE pipe = CreateFileW(pipeName(false), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        connections++;
        CloseHandle(pipe);
    }
    ASSERT_GT(connections, 10u);
    // Every refusal is told, in a line of its own or counted in the line after it.
    ASSERT_TRUE(rejectionsReach(connections)) << rejections().total() << " of " << connections;
    Rejections r = rejections();
    EXPECT_EQ(r.total(), connections);
    ASSERT_FALSE(r.lines.empty());
    // From the connection of each client whose refusal got a line to the next line's record.
    ASSERT_EQ(std::count(r.connections.begin(), r.connections.end(), 0), 0);
    EXPECT_GE(closestAfter(r.lines, r.connections), kSecondLessATick);
    // Some were counted, not written one by one; the last of them once their second was up,
    // without another client to refuse.
    EXPECT_FALSE(r.leftOut.empty());
    EXPECT_LE(r.leftOut.size(), r.lines.size());
    // The log file holds the same lines.
    size_t plain = 0, counted = 0;
    for (const auto& line : logLines()) {
        if (line == kRejected) plain++;
        if (std::regex_match(line, kLeftOut)) counted++;
    }
    EXPECT_EQ(plain, r.lines.size());
    EXPECT_EQ(counted, r.leftOut.size());
    // The shell is still served.
    runAs("C:\\Program Files\\Orvendelia\\Orvendelia.exe", kUser, 1, "medium");
    Client shell;
    greet(shell);
}

TEST_F(AgentPipeServer, AConnectEventThatCannotBeMadeIsTriedAgainAfterAPause) {
    // The agent's first three connect events cannot be made.
    simctl::injectFault("CreateEventW", 3, ERROR_NOT_ENOUGH_MEMORY);
    Agent agent;
    ASSERT_TRUE(rejectionsReach(3));
    // The fourth try serves. (A client that came to one of the failed tries' instances, in the
    // moment before it was closed, tries again.)
    Client c;
    auto end = Clock::now() + std::chrono::seconds(20);
    bool greeted = false;
    while (!greeted && Clock::now() < end) {
        ASSERT_TRUE(c.connect());
        greeted = c.event() == kHello;
        if (!greeted) c.close();
    }
    ASSERT_TRUE(greeted);
    EXPECT_EQ(c.event(), kDefaultState);
    // One line for each try, none left out: the tries came a second or more apart. The pause
    // begins once a line has been written, so however late a record is, the next one comes at
    // least the pause after it.
    Rejections r = rejections();
    EXPECT_EQ(r.lines.size(), 3u);
    EXPECT_TRUE(r.leftOut.empty());
    EXPECT_GE(closestAfter(r.lines, r.lines), kSecondLessATick);
}

}  // namespace
