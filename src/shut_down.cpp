#include "shut_down.h"

#include <SDL.h>

#ifndef _WIN32
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#endif

#ifndef _WIN32
namespace {

// The tries so far, kept across a fresh start in the environment.
constexpr const char* tries_variable = "TUMBLE_WINDOW_TRIES";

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

} // namespace
#endif

int shut_down(int status)
{
#ifndef _WIN32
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
#endif
    SDL_Quit();
    return status;
}

void bound_window_start(unsigned seconds)
{
#ifndef _WIN32
    const char* before = std::getenv(tries_variable);
    const int tries = before ? std::atoi(before) + 1 : 1;
    setenv(tries_variable, std::to_string(tries).c_str(), 1);
    // The handler may cut into the library anywhere: it only replaces the
    // process (whose window was never shown: nothing of the desktop to hand
    // back) or ends it. The new image starts with the alarm blocked, as the
    // handler had it, hence the unblocking.
    std::signal(SIGALRM, tries < 3 ? +[](int) {
        execl("/proc/self/exe", "tumble", static_cast<char*>(nullptr));
        give_up_on_window(0);
    } : give_up_on_window);
    unblock_alarm();
    alarm(seconds);
#else
    (void)seconds;
#endif
}

void window_started()
{
#ifndef _WIN32
    alarm(0);
    unsetenv(tries_variable);
#endif
}
