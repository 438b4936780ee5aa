#pragma once

#include <SDL.h>

#include <string>

// The program's defence against hostile files: each file is opened once
// (open_regular_file, platform.h), and only what was opened is judged and
// handed to its decoder, so the name cannot be pointed elsewhere in between.
// A guard's answer is empty when the file may go on, else the reason, in the
// words of the line the program prints.

// Whether the PNG decoder may read file: it is a PNG, every chunk up to the
// first after the image data lies whole in the file, and its pixels fit an int
// at 4 bytes each. Leaves file at its start.
std::string picture_refusal(SDL_RWops* file);

// Whether the mixer may decode file: it is an Ogg stream, the library can
// convert its channels and rate to the opened audio device's, and decoded and
// converted it fits the mixer's buffers.
// Measured through file itself, and leaves it at its start.
std::string music_refusal(SDL_RWops* file);
