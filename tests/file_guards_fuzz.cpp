// libFuzzer target: a file guard, then what tumble does with whatever it lets
// through. Built once for the picture and once for the music (FUZZ_MUSIC),
// against Debian's libraries and against those the Windows zip ships;
// fuzz_mutator.cpp mends each mutant's checksums. TUMBLE_FUZZ_UNGUARDED=1
// hands every input on, to show what the guard keeps out.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_rotozoom.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "blit_at.h"
#include "file_guards.h"

namespace {

bool unguarded = false;

#ifndef FUZZ_MUSIC
SDL_Surface* screen = nullptr;

// Frames of the frame loop: the angle, and the width of the screen that sets
// the zoom (the loop's zoom swings with the angle, in proportion to the width).
struct frame {
    double angle;
    int screen_w;
};
const frame frames[] = {
    {0.0, 1280},     // unturned: rotozoom's path for zoom alone
    {90.0, 1280},    // a right angle
    {471.24, 1280},  // the smallest of the swing: half size
    {33.8, 320},     // a small screen's
    {212.9, 1920},
    {157.08, 3840},  // the largest of the swing on a 3840-wide screen: 3.0
};
#endif

} // namespace

#ifdef FUZZ_MUSIC
// libvorbisfile 1.3.7 leaks what it read of a chained stream's next link when
// a link after it fails to open (xiph/vorbis issue 125, not mended upstream):
// not tumble's, and there is no release to ship instead. Debian's library has
// no symbols to name the function by, so there the library is named; and
// where the link's headers leak from within Debian's libvorbis, built without
// frame pointers, the stack ends there, short of libvorbisfile, so libvorbis
// is named too (tumble reaches it only through libvorbisfile).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_bisect_forward_serialno\nleak:libvorbisfile.so\nleak:libvorbis.so\n";
}
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    unguarded = std::getenv("TUMBLE_FUZZ_UNGUARDED") != nullptr;
#ifdef FUZZ_MUSIC
    // The mixer as tumble opens it.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_Init(SDL_INIT_AUDIO);
    Mix_OpenAudio(22050, AUDIO_S16LSB, 2, 1024);
    Mix_AllocateChannels(1);
#else
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) == -1 || !(screen = SDL_SetVideoMode(1280, 720, 32, SDL_SWSURFACE))) {
        std::fprintf(stderr, "no 1280x720x32 screen on SDL's dummy driver: %s\n", SDL_GetError());
        std::exit(1);
    }
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The SDL2-based library makes no stream of nothing.
    SDL_RWops* file = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!file)
        return 0;
#ifdef FUZZ_MUSIC
    if (unguarded || music_refusal(file).empty())
        Mix_FreeChunk(Mix_LoadWAV_RW(file, 1));
    else
        SDL_RWclose(file);
#else
    SDL_Surface* loaded = nullptr;
    if (unguarded || picture_refusal(file).empty())
        loaded = IMG_LoadPNG_RW(file);
    SDL_RWclose(file);
    if (!loaded)
        return 0;
    SDL_Surface* image = SDL_DisplayFormat(loaded);
    SDL_FreeSurface(loaded);
    if (!image)
        return 0;
    for (const frame& f : frames) {
        const double zoom = (std::sin(f.angle * 0.01) * 0.25 + 0.75) * (f.screen_w / 1280.0);
        // tumble makes any copy SDL can hold, however slowly. Past 2^24 pixels
        // one takes seconds under AddressSanitizer and runs nothing a smaller
        // one does not (the same rows, longer): it is treated as a copy that
        // could not be made, whose frame shows no picture.
        int turned_w = 0, turned_h = 0;
        rotozoomSurfaceSize(image->w, image->h, f.angle, zoom, &turned_w, &turned_h);
        if (static_cast<double>(turned_w) * turned_h > 1 << 24)
            continue;
        SDL_Surface* turned = rotozoomSurface(image, f.angle, zoom, SMOOTHING_OFF);
        if (!turned)
            continue;
        SDL_SetColorKey(turned, 0, 0);
        SDL_SetAlpha(turned, 0, 0);
        // The centre, the corners and the middles of the edges.
        for (const int x : {0, screen->w / 2, screen->w})
            for (const int y : {0, screen->h / 2, screen->h})
                blit_at(turned, nullptr, screen, x, y, true, true);
        SDL_FreeSurface(turned);
    }
    SDL_FreeSurface(image);
#endif
    return 0;
}
