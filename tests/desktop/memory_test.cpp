// Giving the resident pages of mapped files back while the agent is hidden.

#include <fcntl.h>
#include <unistd.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/shell_support.hpp"

namespace qv::desktop {
namespace {

// Resident kB of the mapping that starts at `p`, from this process's smaps.
long resident_kb(const void* p) {
    std::ifstream in("/proc/self/smaps");
    bool in_it = false;
    for (std::string line; std::getline(in, line);) {
        const auto dash = line.find('-');
        if (dash != std::string::npos && line.find(':') > line.find(' ')) {
            in_it = std::stoull(line.substr(0, dash), nullptr, 16) == reinterpret_cast<std::uintptr_t>(p);
            continue;
        }
        if (in_it && line.rfind("Rss:", 0) == 0) return std::atol(line.c_str() + 4);
    }
    return -1;
}

struct MappedFile {
    static constexpr std::size_t size = 64 * 4096;
    std::string path;
    int fd = -1;

    MappedFile() {
        char name[] = "/tmp/qv-file-pages-XXXXXX";
        fd = ::mkstemp(name);
        path = name;
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        EXPECT_EQ(::write(fd, bytes.data(), size), static_cast<ssize_t>(size));
        // Written back, as an installed library is: its cached pages are clean.
        EXPECT_EQ(::fsync(fd), 0);
    }
    ~MappedFile() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    char* map(int prot) const {
        void* p = ::mmap(nullptr, size, prot, MAP_PRIVATE, fd, 0);
        EXPECT_NE(p, MAP_FAILED);
        return static_cast<char*>(p);
    }
};

long touch(const volatile char* p) {
    long sum = 0;
    for (std::size_t i = 0; i < MappedFile::size; i += 4096) sum += p[i];
    return sum;
}

// Code and constant data leave the resident set and read back the same; a mapping with pages
// of its own (written, then made read-only, as the loader does with relocations) keeps them,
// and so does a writable one.
TEST(FilePages, OnlyUnwrittenReadOnlyFilePagesAreGivenBack) {
    MappedFile file;
    char* code = file.map(PROT_READ);
    char* relocated = file.map(PROT_READ | PROT_WRITE);
    char* writable = file.map(PROT_READ | PROT_WRITE);
    const long sum = touch(code);
    touch(relocated);
    relocated[4096] = 'X';
    ASSERT_EQ(::mprotect(relocated, MappedFile::size, PROT_READ), 0);
    touch(writable);
    writable[8192] = 'Y';
    ASSERT_EQ(resident_kb(code), 256);

    EXPECT_GE(release_file_pages(), 256u * 1024);

    EXPECT_EQ(resident_kb(code), 0);
    EXPECT_EQ(touch(code), sum) << "the pages come back from the file";
    EXPECT_EQ(relocated[4096], 'X');
    EXPECT_EQ(resident_kb(relocated), 256);
    EXPECT_EQ(writable[8192], 'Y');
    EXPECT_EQ(resident_kb(writable), 256);
    for (char* p : {code, relocated, writable}) ::munmap(p, MappedFile::size);
}

}  // namespace
}  // namespace qv::desktop
