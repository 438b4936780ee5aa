// The file guards against crafted bytes: the PNG chunk walk at its edges, the
// picture's size limit and the music's cap on both sides of each; and what
// they stand on in platform.h: the opening of a file, and the shutdown's
// bound. Needs no display; the music is measured against audio opened on
// the dummy driver. Its files go in a folder of its own in the system's
// temporary folder (TMPDIR; TMP or TEMP on Windows).

#include <SDL.h>
#include <SDL_mixer.h>

#include <vorbis/vorbisenc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "file_guards.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

constexpr double pi = 3.14159265358979323846;
fs::path folder;
int failures = 0;
int cases = 0;

void expect(const std::string& what, const std::string& refusal, const std::string& wanted)
{
    const bool right = refusal == wanted;
    std::printf("%s %s", right ? "ok  " : "FAIL", what.c_str());
    if (!right)
        std::printf(": \"%s\", expected \"%s\"", refusal.c_str(), wanted.c_str());
    std::printf("\n");
    failures += !right;
    cases++;
}

std::string be32(Uint32 v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A chunk holding data whose length field says claimed bytes (data's own size
// unless given). The guard never reads the checksum.
std::string chunk(const char* type, const std::string& data, long long claimed = -1)
{
    return be32(static_cast<Uint32>(claimed < 0 ? data.size() : claimed)) + type + data + be32(0);
}

const std::string signature = "\x89PNG\r\n\x1a\n";

std::string header(Uint32 w, Uint32 h)
{
    return chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5));
}

// Hands the guard bytes as tumble hands it a file: opened by name from disk.
void expect_guard(const std::string& what, const std::string& bytes, const std::string& wanted, bool music)
{
    const std::string name = (folder / "file").string();
    const bool written = static_cast<bool>(std::ofstream(name, std::ios::binary).write(bytes.data(), bytes.size()));
    SDL_RWops* file = written ? open_regular_file(name.c_str()) : nullptr;
    if (!file) {
        expect(what + ": a file to hand it", written ? SDL_GetError() : "not written", "");
        return;
    }
    const std::string refusal = music ? music_refusal(file) : picture_refusal(file);
    expect(what, refusal, wanted);
    if (refusal.empty() && SDL_RWtell(file) != 0)
        expect(what + ": left at its start", std::to_string(SDL_RWtell(file)), "0");
    SDL_RWclose(file);
}

void expect_picture(const std::string& what, const std::string& png, const std::string& wanted)
{
    expect_guard("picture, " + what, png, wanted, false);
}

// seconds of a tone at 22,050 Hz stereo as Ogg Vorbis; its last page claims
// the stream holds claimed samples, when given.
std::string ogg(double seconds, long long claimed = -1)
{
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 2, 22050, 0.1f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);

    std::string out;
    ogg_page page;
    const auto write = [&](ogg_page& p) {
        if (ogg_page_eos(&p) && claimed >= 0) {
            for (int i = 0; i < 8; ++i)
                p.header[6 + i] = static_cast<unsigned char>(claimed >> (8 * i));
            ogg_page_checksum_set(&p);
        }
        out.append(reinterpret_cast<char*>(p.header), p.header_len);
        out.append(reinterpret_cast<char*>(p.body), p.body_len);
    };
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (ogg_packet& h : headers)
        ogg_stream_packetin(&stream, &h);
    while (ogg_stream_flush(&stream, &page))
        write(page);

    const int frames = static_cast<int>(seconds * 22050);
    float** buffer = vorbis_analysis_buffer(&dsp, frames);
    for (int i = 0; i < frames; ++i)
        buffer[0][i] = buffer[1][i] = static_cast<float>(0.5 * std::sin(2 * pi * 440 * i / 22050));
    vorbis_analysis_wrote(&dsp, frames);
    vorbis_analysis_wrote(&dsp, 0);
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
            // A page a packet: the length then comes from the last page alone.
            ogg_stream_packetin(&stream, &packet);
            while (ogg_stream_flush(&stream, &page))
                write(page);
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

void expect_music(const std::string& what, const std::string& bytes, const std::string& wanted)
{
    expect_guard("music, " + what, bytes, wanted, true);
}

// What open_regular_file says of name: empty when it opened it.
std::string open_refusal(const char* name)
{
    SDL_RWops* file = open_regular_file(name);
    if (!file)
        return SDL_GetError();
    SDL_RWclose(file);
    return {};
}

// Runs this program again as a child that ends through shut_down(status):
// the status it ended with (-1 for none) and the seconds it took.
std::pair<int, double> shut_down_child(const char* self, int status)
{
    const std::string given = std::to_string(status);
    const auto started = std::chrono::steady_clock::now();
#ifdef _WIN32
    // The child's own name needs no quoting, which _spawnl would not do.
    const int ended = static_cast<int>(_spawnl(_P_WAIT, self, "child", "--shut-down", given.c_str(), nullptr));
#else
    char* const arguments[] = {const_cast<char*>(self), const_cast<char*>("--shut-down"), const_cast<char*>(given.c_str()),
                               nullptr};
    pid_t child = 0;
    int wait_status = 0;
    const int ended = posix_spawn(&child, self, nullptr, nullptr, arguments, environ) == 0 &&
                              waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)
                          ? WEXITSTATUS(wait_status)
                          : -1;
#endif
    return {ended, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}

} // namespace

int main(int argc, char** argv)
{
    // The shutdown's child: its clean-up at exit never ends, as when a hung
    // sound server holds the library's audio thread.
    if (argc == 3 && std::string(argv[1]) == "--shut-down") {
        std::atexit([] {
            for (;;)
                SDL_Delay(1000);
        });
        return shut_down(std::atoi(argv[2]));
    }

    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    for (std::random_device random; !error && folder.empty();) {
        const fs::path tried = temporary / ("file_guards_test_" + std::to_string(random()));
        if (fs::create_directory(tried, error))
            folder = tried;
    }
    if (folder.empty()) {
        expect("a folder to work in", error.message(), "");
        return 1;
    }

    // Only a regular file is opened, and a named pipe without a writer does
    // not keep the open waiting (the test's time limit would end it).
    const std::string missing = (folder / "missing").string();
    expect("open, a folder", open_refusal(folder.string().c_str()), "not a regular file");
    expect("open, a missing file", open_refusal(missing.c_str()), "Couldn't open " + missing);
#ifdef _WIN32
    std::printf("skip open, a named pipe: Windows has none among a folder's files\n");
#else
    const std::string pipe = (folder / "pipe").string();
    const bool made = mkfifo(pipe.c_str(), 0600) == 0;
    expect("open, a named pipe", made ? open_refusal(pipe.c_str()) : "no pipe made", "not a regular file");
#endif

    const std::string cut = "truncated or corrupt PNG file", not_png = "not a PNG image";
    const std::string image_data = chunk("IDAT", "0123456789"), end = chunk("IEND", "");
    const std::string head = signature + header(120, 80);

    expect_picture("whole", head + image_data + end, "");
    // Wanting more image data, the decoder would read on past the end.
    expect_picture("last chunk ends exactly at the end of the file", head + image_data, cut);
    expect_picture("last chunk claims one byte past the end", head + chunk("IDAT", "0123456789", 11), cut);
    expect_picture("an empty image-data chunk", head + chunk("IDAT", "") + end, "");
    expect_picture("another chunk after the image data, no end chunk", head + image_data + chunk("tEXt", "a"), "");
    // The decoder stops at the end chunk: what follows it is never read.
    expect_picture("a lying chunk after the end chunk", head + image_data + end + chunk("tEXt", "a", 1 << 30), "");
    expect_picture("a length with the top bit set", head + chunk("tEXt", "abc", 0x80000003) + image_data + end, cut);
    expect_picture("a length that passes the end by 4 GiB less 1",
                   head + chunk("tEXt", "abc", 0xFFFFFFFF) + image_data + end, cut);
    // Its size cannot be read from it: the decoder refuses it itself.
    expect_picture("a header chunk shorter than its fields", signature + chunk("IHDR", be32(1 << 20)) + image_data + end,
                   "");
    // libpng would stop at it: the walk stops too, instead of reading on.
    expect_picture("a chunk type that is not four letters", head + chunk("IDA\x01", "") + image_data + end, cut);
    expect_picture("signature only", signature, cut);
    expect_picture("cut in the header chunk", head.substr(0, 20), cut);
    expect_picture("header chunk only", head, cut);
    expect_picture("no image data", head + end, "");
    expect_picture("empty", "", not_png);
    expect_picture("a GIF", "GIF89a" + image_data + end, not_png);

    // Rows are addressed in int: 4 bytes a pixel must fit one.
    expect_picture("16384x32767, just within an int", signature + header(16384, 32767) + image_data + end, "");
    expect_picture("16384x32768, just past it", signature + header(16384, 32768) + image_data + end,
                   "too large: 16384x32768 pixels");
    expect_picture("2^31 x 2^31, whose bytes wrap round 64 bits", signature + header(1u << 31, 1u << 31) + image_data + end,
                   "too large: 2147483648x2147483648 pixels");

    // The mixer as tumble opens it; the dummy driver grants the format asked.
    static char dummy_audio[] = "SDL_AUDIODRIVER=dummy";
    SDL_putenv(dummy_audio);
    SDL_Init(SDL_INIT_AUDIO);
    Mix_OpenAudio(22050, AUDIO_S16LSB, 2, 1024);
    const std::string too_long = "too long to be held in memory";
    const std::string two_seconds = ogg(2);
    expect_music("two seconds", two_seconds, "");
    expect_music("empty", "", "not an Ogg Vorbis file");
    expect_music("a WAV", "RIFF" + two_seconds, "not an Ogg Vorbis file");
    expect_music("Ogg's signature, then junk: the mixer's to refuse", "OggS" + std::string(400, 'x'), "");
    // At 22,050 Hz stereo nothing is converted: the cap falls at 1 GiB decoded,
    // 2^28 samples of 4 bytes.
    expect_music("claims 2^28 samples, 1 GiB", ogg(2, 1LL << 28), "");
    expect_music("claims 2^28 + 1 samples", ogg(2, (1LL << 28) + 1), too_long);
    expect_music("claims 2^62 samples", ogg(2, 1LL << 62), too_long);
    Mix_CloseAudio();
    SDL_Quit();
    fs::remove_all(folder, error);

    // Two seconds after the call, wherever it waits, the process ends with
    // its status.
    for (const int status : {0, 1}) {
        const auto [ended, seconds] = shut_down_child(argv[0], status);
        expect("shut_down(" + std::to_string(status) + "), its clean-up hanging: its status",
               std::to_string(ended), std::to_string(status));
        expect("shut_down(" + std::to_string(status) + "), its clean-up hanging: within 3 s",
               seconds < 3 ? "" : std::to_string(seconds) + " s", "");
    }

    std::printf("%d passed, %d failed\n", cases - failures, failures);
    return failures ? 1 : 0;
}
