/* Shows, without tumble, the start that waits for ever over SDL3 under GNOME's
 * compositor (see desktops.md). Each start, in a child process of its own,
 * makes one full-screen window with SDL3 and ends; a start still making its
 * window after 10 s is counted and killed.
 *
 *   cc -o sdl3_start_hang sdl3_start_hang.c $(pkg-config --cflags --libs sdl3)
 *   ./sdl3_start_hang [STARTS]      in a GNOME (mutter) Wayland session
 *
 * In Debian sid (SDL3 3.4.18, libdecor 0.2.5 with its GTK plugin, mutter 51)
 * one start in a hundred to one in thirty waits for ever, in
 * Wayland_ShowWindow's libdecor_dispatch(-1) -> libdecor_plugin_gtk_dispatch
 * -> poll(). */
#include <SDL3/SDL.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int start(void)
{
    if (!SDL_Init(SDL_INIT_VIDEO) || !SDL_CreateWindow("sdl3_start_hang", 0, 0, SDL_WINDOW_FULLSCREEN)) {
        fprintf(stderr, "%s\n", SDL_GetError());
        return 2;
    }
    SDL_Quit();
    return 0;
}

int main(int argc, char **argv)
{
    const int starts = argc > 1 ? atoi(argv[1]) : 100;
    int stuck = 0, failed = 0;
    for (int i = 1; i <= starts; ++i) {
        const pid_t child = fork();
        if (child == 0)
            _exit(start());
        int status = -1;
        for (int tenths = 0; tenths < 100 && waitpid(child, &status, WNOHANG) == 0; ++tenths)
            nanosleep(&(struct timespec){0, 100000000}, NULL);
        if (status == -1) {
            printf("start %d: still making its window after 10 s (pid %d)\n", i, (int)child);
            fflush(stdout);
            ++stuck;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    printf("%d starts: %d still making the window after 10 s, %d failed\n", starts, stuck, failed);
    return stuck || failed;
}
