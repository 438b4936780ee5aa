#include "file_guards.h"

#include <SDL_image.h>
#include <SDL_mixer.h>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>

std::string picture_refusal(SDL_RWops* file)
{
    // SDL_image ignores short reads, so a chunk that claims more bytes than the
    // file holds sends libpng round and round on stale data for ever: every
    // chunk the decoder may read must lie whole in the file, up to the first
    // after the image data, which libpng reads whenever it wants more (a file
    // that ends with its image data would leave it reading past the end). A
    // file that is not a PNG is refused before any of that: a large one would
    // be walked for seconds.
    if (!IMG_isPNG(file))
        return "not a PNG image";
    const long file_size = SDL_RWseek(file, 0, RW_SEEK_END);
    long offset = 8;
    bool whole = false, in_image_data = false;
    Uint32 width = 0, height = 0;
    while (!whole && offset + 12 <= file_size && SDL_RWseek(file, offset, RW_SEEK_SET) == offset) {
        const Uint32 length = SDL_ReadBE32(file);
        char type[4] = {};
        SDL_RWread(file, type, 1, 4);
        if (length > static_cast<Uint32>(file_size - offset - 12))
            break;
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 8) {
            width = SDL_ReadBE32(file);
            height = SDL_ReadBE32(file);
        }
        const bool image_data = std::memcmp(type, "IDAT", 4) == 0;
        whole = std::memcmp(type, "IEND", 4) == 0 || (in_image_data && !image_data);
        // libpng refuses a chunk whose type is not four letters, so the walk
        // stops there too, rather than go on through a file of junk.
        const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        if (!whole && !std::all_of(type, type + 4, letter))
            break;
        in_image_data = image_data;
        offset += 12 + static_cast<long>(length);
    }

    SDL_RWseek(file, 0, RW_SEEK_SET);
    if (!whole)
        return "truncated or corrupt PNG file";
    // The picture's rows are addressed in int, at 4 bytes a pixel. (The
    // product is kept in 64 bits by leaving the 4 out: 2^31 x 2^31 x 4 wraps.)
    if (std::uint64_t{width} * height > INT_MAX / 4)
        return "too large: " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
    return {};
}

namespace {

// vorbisfile reads the music through these, from the stream the mixer reads.
std::size_t read_stream(void* buffer, std::size_t size, std::size_t count, void* file)
{
    const int read = SDL_RWread(static_cast<SDL_RWops*>(file), buffer, static_cast<int>(size),
                                static_cast<int>(count));
    return read > 0 ? static_cast<std::size_t>(read) : 0;
}

int seek_stream(void* file, ogg_int64_t offset, int whence)
{
    // SDL 1.2 counts offsets in int.
    if (offset < INT_MIN || offset > INT_MAX)
        return -1;
    return SDL_RWseek(static_cast<SDL_RWops*>(file), static_cast<int>(offset), whence) < 0 ? -1 : 0;
}

long tell_stream(void* file)
{
    return SDL_RWtell(static_cast<SDL_RWops*>(file));
}

} // namespace

std::string music_refusal(SDL_RWops* file)
{
    // Only an Ogg stream reaches the mixer's decoders, which would otherwise
    // take WAV, AIFF, VOC and more by content.
    char signature[4] = {};
    if (SDL_RWread(file, signature, 1, 4) != 4 || std::memcmp(signature, "OggS", 4) != 0
        || SDL_RWseek(file, 0, RW_SEEK_SET) != 0)
        return "not an Ogg Vorbis file";

    // The mixer decodes the whole stream into one buffer, then converts it in
    // another len_mult times as large, both counted in int: past that it writes
    // beyond them. So the stream is measured first as the mixer will measure
    // it: the conversion must fit an int, and the chunk it leaves is held to
    // 1 GiB, over three hours of stereo at 22,050 Hz. A stream vorbisfile
    // cannot open is left to the mixer, which says why.
    OggVorbis_File vorbis;
    const ov_callbacks callbacks = {read_stream, seek_stream, nullptr, tell_stream};
    const int opened = ov_open_callbacks(file, &vorbis, nullptr, 0, callbacks);
    std::string refusal;
    if (opened == 0) {
        const vorbis_info* info = ov_info(&vorbis, -1);
        const double decoded = static_cast<double>(ov_pcm_total(&vorbis, -1)) * 2 * info->channels;
        double converting = decoded, converted = decoded;
        int rate = 0, channels = 0;
        Uint16 format = 0;
        SDL_AudioCVT cvt;
        if (Mix_QuerySpec(&rate, &format, &channels)) {
            // The classic SDL 1.2 halves or doubles the rate one step at a
            // time, each step a place in the converter's list of ten: 32 times
            // the device's rate or more could run past its end. It also mixes
            // only 1, 2, 4, 6 and 8 channels to stereo, and takes the rest
            // either with no text at all or unconverted, as noise: a converter
            // for the channels alone must change the sample size as they change.
            const auto source_channels = static_cast<Uint8>(info->channels);
            const auto device_channels = static_cast<Uint8>(channels);
            const double channel_ratio = static_cast<double>(channels) * (format & 0xFF) / (info->channels * 16.0);
            if (info->rate / rate >= 32 || rate / info->rate >= 32)
                refusal = "its rate of " + std::to_string(info->rate) + " Hz is too far from the sound device's "
                          + std::to_string(rate) + " Hz";
            else if (SDL_BuildAudioCVT(&cvt, AUDIO_S16LSB, source_channels, rate, format, device_channels, rate) < 0
                     || std::abs(cvt.len_ratio - channel_ratio) > 1e-6)
                refusal = "its " + std::to_string(info->channels)
                          + " channels cannot be converted to the sound device's " + std::to_string(channels);
            else if (SDL_BuildAudioCVT(&cvt, AUDIO_S16LSB, source_channels, static_cast<int>(info->rate), format,
                                       device_channels, rate) >= 0
                     && cvt.needed) {
                converting = decoded * cvt.len_mult;
                converted = decoded * cvt.len_ratio;
            }
        }
        // Leaves file open: it has no close callback.
        ov_clear(&vorbis);
        if (refusal.empty() && (converting > INT_MAX || converted > 1 << 30))
            refusal = "too long to be held in memory";
    }
    SDL_RWseek(file, 0, RW_SEEK_SET);
    return refusal;
}
