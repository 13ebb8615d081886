/*
 * Test aid only, never shipped with the program.
 *
 * A Wine builtin ("winelib") fbclient.dll for the tests of the Windows build.
 * Under Wine there is no Windows Firebird client, so this DLL stands in for it:
 * its one export, fb_get_master_interface, loads Debian's i386 Linux client
 * (libfbclient.so.2) and returns that library's master interface. The Firebird
 * interfaces are plain tables of cdecl function pointers with an explicit
 * "self" argument on both sides, so a 32-bit MinGW program can call into the
 * Linux library through them unchanged; it then reaches a Firebird server over
 * TCP (localhost/<port>:path). The embedded engine is not available this way.
 *
 * Built by scripts/services/wine:
 *   winegcc -m32 -shared -o fbclient.dll fbclient_bridge.def fbclient_bridge.c -ldl
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

#include <windef.h>

static const char client_so[] = "libfbclient.so.2";

static void *master;
static pthread_once_t load_once = PTHREAD_ONCE_INIT;

static void load_client(void)
{
    void *lib;
    void *(*get_master)(void);

    /* RTLD_LOCAL: the client's symbols must not stand in for Wine's own. */
    lib = dlopen(client_so, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr,
                "fbclient.dll (Wine test bridge): cannot load %s: %s "
                "(package libfbclient2:i386; run scripts/install-deps)\n",
                client_so, dlerror());
        fflush(stderr);
        return;
    }
    get_master = (void *(*)(void))dlsym(lib, "fb_get_master_interface");
    if (!get_master) {
        fprintf(stderr,
                "fbclient.dll (Wine test bridge): %s has no fb_get_master_interface: %s\n",
                client_so, dlerror());
        fflush(stderr);
        dlclose(lib);
        return;
    }
    /* The library stays loaded for the life of the process, like a DLL. */
    master = get_master();
    if (!master) {
        fprintf(stderr, "fbclient.dll (Wine test bridge): %s returned no master interface\n",
                client_so);
        fflush(stderr);
    }
}

/* NULL (with the reason on stderr) when the Linux client cannot be loaded. */
void *__cdecl bridge_fb_get_master_interface(void)
{
    pthread_once(&load_once, load_client);
    return master;
}
