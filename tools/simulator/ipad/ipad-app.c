/* A running iPad application as the Linux workspace sees it: started by the open
   stand-in with argv[0] set to the bundle's executable path, it idles until asked to
   quit (SIGTERM) or killed. With --ignore-quit it ignores the quit request. It ends by
   itself after --lifetime seconds (300 by default), so a failed test never leaves it behind. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    unsigned lifetime = 300;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--ignore-quit") == 0)
            signal(SIGTERM, SIG_IGN);
        else if (strcmp(argv[i], "--lifetime") == 0 && i + 1 < argc)
            lifetime = (unsigned)strtoul(argv[++i], NULL, 10);
    }
    alarm(lifetime);
    for (;;)
        pause();
}
