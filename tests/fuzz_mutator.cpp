// libFuzzer's own mutations, then the checksums made right again: libpng
// refuses a chunk, and libogg a page, whose CRC does not match, so most
// mutants would never reach a decoder. A file whose checksums were right
// comes out the same bytes.

#include <ogg/ogg.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

const std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t big_endian(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Chunk after chunk, as far as they lie whole in the file: a length that
// points past the end leaves nothing further to mend.
void mend_png(std::uint8_t* data, std::size_t size)
{
    std::size_t at = sizeof png_signature;
    while (size - at >= 12) {
        const std::uint32_t length = big_endian(data + at);
        if (length > size - at - 12)
            return;
        // The CRC covers the type and the data.
        const uLong crc = crc32(0, data + at + 4, length + 4);
        std::uint8_t* field = data + at + 8 + length;
        for (int i = 0; i < 4; i++)
            field[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

// Page after page; past bytes that are no whole page, from the next capture
// pattern on, as libogg itself looks for the next page.
void mend_ogg(std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    while (size - at >= 27) {
        if (std::memcmp(data + at, "OggS", 4) != 0) {
            const void* next = memmem(data + at + 1, size - at - 1, "OggS", 4);
            if (!next)
                return;
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data);
            continue;
        }
        const std::size_t header = 27 + std::size_t{data[at + 26]};
        std::size_t body = 0;
        if (header <= size - at)
            for (std::size_t i = at + 27; i < at + header; i++)
                body += data[i];
        if (header > size - at || body > size - at - header) {
            at++;
            continue;
        }
        ogg_page page = {data + at, static_cast<long>(header), data + at + header, static_cast<long>(body)};
        ogg_page_checksum_set(&page);
        at += header + body;
    }
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int)
{
    size = LLVMFuzzerMutate(data, size, max_size);
    if (size >= sizeof png_signature && std::memcmp(data, png_signature, sizeof png_signature) == 0)
        mend_png(data, size);
    else if (size >= 4 && std::memcmp(data, "OggS", 4) == 0)
        mend_ogg(data, size);
    return size;
}
