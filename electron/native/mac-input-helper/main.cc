// macinput-helper: posts a left click or a pixel scroll for each JSON command line on standard
// input and records each in its log file. It reads no arguments, writes nothing to standard
// output or error and ends, with status 0, when standard input ends.
#include <ApplicationServices/ApplicationServices.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "commands.h"

namespace {

const char kLogPath[] = "/tmp/macinput-helper.log";

int logFile = -1;
bool trusted = false;

// The log lies in a folder that everyone may write to, under a name anyone can predict: it is
// opened once, never through a link, must be a plain file of this user's with one name, is
// made owner-only and only then emptied. Without such a file the helper runs without a log.
int openLog() {
    int fd = open(kLogPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void log(const std::string& text) {
    if (logFile < 0) return;
    std::string line = text + "\n";
    for (size_t done = 0; done < line.size();) {
        ssize_t n = write(logFile, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

std::string pointText(double x, double y) {
    return "(" + formatCoordinate(x) + ", " + formatCoordinate(y) + ")";
}

void post(CGEventRef event) {
    if (event == nullptr) return;
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
}

void processLine(const std::string& line) {
    auto command = parseCommandLine(line);
    if (!command) return;
    CGPoint at = CGPointMake(command->x, command->y);
    if (command->kind == HelperCommand::Kind::Click) {
        post(CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDown, at, kCGMouseButtonLeft));
        post(CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseUp, at, kCGMouseButtonLeft));
        log("[Click] " + pointText(command->x, command->y) +
            " trusted=" + (trusted ? "true" : "false"));
    } else {
        CGEventRef e =
            CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitPixel, 1, command->dy, 0, 0);
        if (e) CGEventSetLocation(e, at);
        post(e);
        log("[Scroll] " + pointText(command->x, command->y) + " dy=" + std::to_string(command->dy));
    }
}

}  // namespace

int main() {
    logFile = openLog();
    trusted = AXIsProcessTrusted();
    log(std::string("[Start] macinput-helper started, AXIsProcessTrusted=") +
        (trusted ? "true" : "false"));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        processLine(line);
    }
    return 0;
}
