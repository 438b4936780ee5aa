#pragma once

#include <SDL.h>

// What tumble needs of the system it runs on, where POSIX and Windows differ.
// platform_posix.cpp holds the one half and platform_windows.cpp the other;
// the build takes the one for its system.

// Makes the standard streams safe to use, before anything else is opened:
// on POSIX a closed descriptor would be handed to the first file opened, and
// a standard error that no one reads any more would end the program.
void guard_standard_streams();

// Opens name for reading without waiting on it. Null for anything but a
// regular file, with the system's reason set as the error where the library's
// own words would hide it. The name is looked up once: what was opened is
// what is judged and decoded.
SDL_RWops* open_regular_file(const char* name);

// Shows a fatal line (without its line end), once it has been written to
// standard error, where the user will see it. A Windows program started from
// Explorer has no console and SDL sends its standard error into a file, so
// there it also goes into a message box titled "tumble", which waits to be
// dismissed. Elsewhere standard error is where the user looks.
void show_fatal_line(const char* line);

// Shuts down what is left of SDL once the display has been let go
// (SDL_QuitSubSystem(SDL_INIT_VIDEO)) and returns status, 0 or 1, the exit
// status the program was going to end with. A sound server that stops
// answering keeps the audio thread, and with it SDL_Quit or the libraries'
// clean-up at exit, waiting for ever: two seconds after the call the process
// ends at once with that status, wherever it is. So main returns the status
// at once.
int shut_down(int status);

// Bounds the making of the window on Wayland. Over SDL3 under a compositor
// that leaves the decorations to the client (GNOME's) that can wait for ever,
// before anything shows, in one start in a hundred to one in thirty: SDL3's
// cursor thread can read the event SDL waits for off the socket, and
// libdecor's plugin then dispatches it and still waits for one more, which
// never comes (docs/desktops.md). Each start is a fresh draw, so if
// window_started() has not come `seconds` after this call the process starts
// tumble afresh, the same program with the same environment, up to twice;
// the third time it ends with status 1 and its line. Nothing from outside
// changes the count of tries. Meanwhile SIGINT and SIGTERM, which SDL has
// taken for quit events that no one would read, end the process at once.
void bound_window_start(unsigned seconds);
void window_started();
