// Pages of state that every process of the machine maps (the cursor, the key state).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "internal.h"

namespace sim {
using namespace core;

void* sharedPage(std::string_view name, size_t size) {
    Machine& m = machine();
    std::lock_guard<std::mutex> lock(m.pagesMutex);
    auto it = m.pages.find(name);
    if (it != m.pages.end()) return it->second;
    fs::path dir = m.root / "state" / "pages";
    fs::create_directories(dir);
    FileLock fileLock(m.root / "state" / "lock");
    fs::path file = dir / std::string(name);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("platform-sim: cannot open " + file.string());
    struct stat st {};
    fstat(fd, &st);
    if (size_t(st.st_size) < size && ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        throw std::runtime_error("platform-sim: cannot size " + file.string());
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) throw std::runtime_error("platform-sim: cannot map " + file.string());
    m.pages.emplace(std::string(name), p);
    return p;
}

}  // namespace sim
