// The POSIX half of platform.h, written for Linux: the fresh start of a
// window that is never made reads /proc.

#include "platform.h"

#include <SDL.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh start learns its try from the name it is started under, which only
// tumble gives it: a count kept in the environment or the arguments could be
// set from outside. ps shows it too.
constexpr const char* second_try = "tumble (window, try 2)";
constexpr const char* third_try = "tumble (window, try 3)";

// What the signal handlers need, set before they are armed: the program to
// start afresh, by its own path (started through /proc/self/exe it would be
// named "exe" to ps and pkill), and SDL's handlers for SIGINT and SIGTERM.
char executable[PATH_MAX];
struct sigaction sdl_interrupt, sdl_terminate;

void unblock_alarm()
{
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
}

void give_up_on_window(int)
{
    static const char line[] = "couldn't create window (the display did not finish making it, three tries)\n";
    if (write(STDERR_FILENO, line, sizeof line - 1) < 0) {
        // Nothing left to tell it with.
    }
    _exit(1);
}

// The program may have been replaced on disk meanwhile (or its path not
// read); then the running one is started again.
void start_afresh(const char* name)
{
    execl(executable, name, static_cast<char*>(nullptr));
    execl("/proc/self/exe", name, static_cast<char*>(nullptr));
    give_up_on_window(0);
}

// No window yet, so nothing of the desktop to hand back: the process ends as
// the signal ends a program that has not taken it.
void end_waiting_start(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

} // namespace

void guard_standard_streams()
{
    // A standard descriptor closed at start would be handed to the first file
    // opened (the X connection, say), and an error line would be written into it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
    // A line written to a pipe whose reader has gone then only fails.
    std::signal(SIGPIPE, SIG_IGN);
}

SDL_RWops* open_regular_file(const char* name)
{
    // A named pipe would block in open for ever behind the grabbed screen, so
    // the open does not wait, and what it opened is what is looked at: the
    // name may point elsewhere by now.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        // The library's own words for a missing file; the system's would tell
        // a symlink loop or a missing permission apart.
        if (errno == ENOENT)
            SDL_SetError("Couldn't open %s", name);
        else
            SDL_SetError("%s", std::strerror(errno));
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) == -1 || !S_ISREG(status.st_mode)) {
        close(fd);
        SDL_SetError("not a regular file");
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, "rb");
    if (!stream) {
        SDL_SetError("%s", std::strerror(errno));
        close(fd);
        return nullptr;
    }
    SDL_RWops* file = SDL_RWFromFP(stream, 1);
    if (!file)
        std::fclose(stream);
    return file;
}

void show_fatal_line(const char*) {}

int shut_down(int status)
{
    // A healthy shutdown of the rest takes about a tenth of a second at most,
    // on a sound server or without one: two seconds leave a busy machine room
    // to spare, and the wait is short for a screen already handed back. The
    // handler may cut into the library anywhere, so it only ends the process.
    // The signal may come blocked from whatever started tumble (a signal mask
    // is inherited across exec), and would then never arrive: it is unblocked
    // here, on the thread that waits.
    std::signal(SIGALRM, status == 0 ? +[](int) { _exit(0); } : +[](int) { _exit(1); });
    unblock_alarm();
    // The alarm stays armed to the end: what the libraries clean up once main
    // has returned may wait on the server as well. A healthy end comes long
    // before it.
    alarm(2);
    SDL_Quit();
    return status;
}

void bound_window_start(unsigned seconds)
{
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    executable[length > 0 ? length : 0] = '\0';
    // The handlers may cut into the library anywhere: they only replace the
    // process (whose window was never shown: nothing of the desktop to hand
    // back) or end it. The new image starts with the alarm blocked, as the
    // handler had it, hence the unblocking.
    if (std::strcmp(program_invocation_name, third_try) == 0)
        std::signal(SIGALRM, give_up_on_window);
    else if (std::strcmp(program_invocation_name, second_try) == 0)
        std::signal(SIGALRM, [](int) { start_afresh(third_try); });
    else
        std::signal(SIGALRM, [](int) { start_afresh(second_try); });
    unblock_alarm();

    // SDL has made SIGINT and SIGTERM into quit events, read only once the
    // window is made; one that came in ignored stays so.
    struct sigaction ending = {};
    ending.sa_handler = end_waiting_start;
    sigaction(SIGINT, nullptr, &sdl_interrupt);
    sigaction(SIGTERM, nullptr, &sdl_terminate);
    if (sdl_interrupt.sa_handler != SIG_IGN)
        sigaction(SIGINT, &ending, nullptr);
    if (sdl_terminate.sa_handler != SIG_IGN)
        sigaction(SIGTERM, &ending, nullptr);
    alarm(seconds);
}

void window_started()
{
    alarm(0);
    sigaction(SIGINT, &sdl_interrupt, nullptr);
    sigaction(SIGTERM, &sdl_terminate, nullptr);
}
