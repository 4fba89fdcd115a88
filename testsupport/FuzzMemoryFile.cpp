/*
 * Copies the input into a memfd and holds its descriptor until destruction, since the path names
 * that descriptor and stops resolving once it closes.
 */
#include "FuzzMemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

FuzzMemoryFile::FuzzMemoryFile(const uint8_t* data, size_t size)
{
    m_Fd = memfd_create("zem_fuzz_input", 0);
    if (m_Fd < 0) return;
    size_t done = 0;
    // write may take only part of the rest, so each pass resumes at data + done.
    while (done < size) {
        const ssize_t n = write(m_Fd, data + done, size - done);
        if (n <= 0) {
            close(m_Fd);
            m_Fd = -1;
            return;
        }
        done += static_cast<size_t>(n);
    }
    m_Path = "/proc/self/fd/" + std::to_string(m_Fd);
}

FuzzMemoryFile::~FuzzMemoryFile()
{
    if (m_Fd >= 0) close(m_Fd);
}
