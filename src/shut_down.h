#pragma once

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
// the third time it ends with status 1 and its line.
void bound_window_start(unsigned seconds);
void window_started();
