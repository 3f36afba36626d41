// Standard input's bytes, held once: a regular file is mapped, a pipe is read into address space
// reserved up to the file-size limit, whose pages are only taken as the bytes arrive. No copy is
// made on the way to the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class StandardInput
{
public:
    StandardInput() = default;
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;
    ~StandardInput();

    // Takes every byte from `fd`'s position to its end; refuses more than the file-size limit.
    // False with `reason` set when they cannot be read or held.
    bool Read(int fd, std::string& reason);

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    bool MapFile(int fd, std::string& reason);
    bool ReadStream(int fd, std::string& reason);

    void* m_map = nullptr;
    std::size_t m_mapSize = 0;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};
