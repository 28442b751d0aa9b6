#pragma once
// Reading a mapped file that another program cuts short.
//
// A page of a mapping that lies past the end of its file raises SIGBUS when
// touched, which would end the program where a read() would only have come
// up short. While a MappingGuard is alive, a SIGBUS inside its mapping puts
// zero pages over the rest of the mapping instead and marks the guard, so
// the reader sees zeros and then, by asking cutShort(), treats the whole
// read as failed. A SIGBUS anywhere else goes to the handler that was there
// before.

#include <cstddef>

namespace nollex {

class MappingGuard {
public:
    // `data` and `size` describe a whole mapping made with mmap.
    MappingGuard(const void* data, std::size_t size);
    ~MappingGuard();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // Whether the file ended before the mapping did while it was read.
    [[nodiscard]] bool cutShort() const;

private:
    int m_slot;  // -1: every slot taken, the mapping is read unguarded
};

}  // namespace nollex
