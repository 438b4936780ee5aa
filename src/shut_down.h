#pragma once

// Shuts down what is left of SDL once the display has been let go
// (SDL_QuitSubSystem(SDL_INIT_VIDEO)) and returns status, 0 or 1, the exit
// status the program was going to end with. A sound server that stops
// answering keeps the audio thread, and with it SDL_Quit or the libraries'
// clean-up at exit, waiting for ever: two seconds after the call the process
// ends at once with that status, wherever it is. So main returns the status
// at once.
int shut_down(int status);
