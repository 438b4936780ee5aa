// The Windows half of platform.h.

#include "platform.h"

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include <windows.h>

void guard_standard_streams()
{
    // SDL's start-up layer has already sent standard output and error into
    // stdout.txt and stderr.txt beside the program, and Windows ends no
    // program for writing where no one reads.
}

SDL_RWops* open_regular_file(const char* name)
{
    // A folder on Windows holds no named pipes, and a stream of the program's
    // own cannot be handed to the library's C run-time: the name is looked
    // at, then opened. A missing file is left to the library, which names it.
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(name, error).type();
    if (!error && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) {
        SDL_SetError("not a regular file");
        return nullptr;
    }
    return SDL_RWFromFile(name, "rb");
}

void show_fatal_line(const char* line)
{
    // The ANSI call reads the line in the code page it was written in: UTF-8
    // where the manifest is honoured, the system's own where it is not.
    MessageBoxA(nullptr, line, "tumble", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

int shut_down(int status)
{
    // As on POSIX (platform_posix.cpp), two seconds, then the process ends
    // with its status wherever it waits: a thread of its own keeps the time,
    // where POSIX has alarm(). It runs on through the clean-up after main.
    const auto end_process = [](LPVOID ending_status) -> DWORD {
        Sleep(2000);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(reinterpret_cast<std::uintptr_t>(ending_status)));
        return 0;
    };
    if (HANDLE timer = CreateThread(nullptr, 0, end_process, reinterpret_cast<LPVOID>(std::uintptr_t(status)), 0,
                                    nullptr))
        CloseHandle(timer);
    SDL_Quit();
    return status;
}

// Windows has no Wayland, whose window's making is what these bound: SDL 1.2's
// drivers there (windib, ddraw) never name it, so main never calls them.
void bound_window_start(unsigned) {}
void window_started() {}
