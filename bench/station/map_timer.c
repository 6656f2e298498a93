// SPDX-License-Identifier: MIT
/* Process start to main window mapped, seen from outside: starts the command and waits for the
 * X server's MapNotify of a top-level window whose _NET_WM_PID is the child's. Prints the time
 * in milliseconds and, with --rss-after MS, the child's resident set that long after the map.
 * The child is then ended (SIGTERM, SIGKILL after 5 s). Exit code 1 when no window is mapped
 * within 30 s or the child ends first.
 * Usage: map_timer [--rss-after MS] command [args...] */
#define _GNU_SOURCE
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

/* The window's _NET_WM_PID, or 0. */
static pid_t windowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netWmPid) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, netWmPid, XCB_ATOM_CARDINAL, 0, 1), NULL);
    pid_t pid = 0;
    if (r && xcb_get_property_value_length(r) == 4)
        pid = (pid_t) * (uint32_t*)xcb_get_property_value(r);
    free(r);
    return pid;
}

static long rssKb(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

static void end(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, NULL, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

/* Waits up to ms for an event; NULL on timeout. */
static xcb_generic_event_t* nextEvent(xcb_connection_t* c, double until) {
    for (;;) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (e) return e;
        double left = until - nowMs();
        if (left <= 0 || xcb_connection_has_error(c)) return NULL;
        struct pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&p, 1, left < 50 ? (int)left + 1 : 50);
    }
}

int main(int argc, char** argv) {
    int first = 1;
    long rssAfter = -1;
    if (argc > 2 && strcmp(argv[1], "--rss-after") == 0) {
        rssAfter = atol(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: map_timer [--rss-after MS] command [args...]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "map_timer: no X server\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    /* Checked, so the server has applied it before the child starts. */
    free(xcb_request_check(
        c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask)));

    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        _exit(127);
    }
    double mapped = -1;
    const double deadline = start + 30000;
    while (mapped < 0) {
        xcb_generic_event_t* e = nextEvent(c, deadline);
        if (!e) break;
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const double at = nowMs();
            xcb_map_notify_event_t* m = (xcb_map_notify_event_t*)e;
            if (!m->override_redirect && windowPid(c, m->window, netWmPid) == child)
                mapped = at - start;
        }
        free(e);
        if (waitpid(child, NULL, WNOHANG) == child) {
            fprintf(stderr, "map_timer: %s ended before mapping a window\n", argv[first]);
            return 1;
        }
    }
    if (mapped < 0) {
        fprintf(stderr, "map_timer: no window of %s mapped within 30 s\n", argv[first]);
        end(child);
        return 1;
    }
    long rss = -1;
    if (rssAfter >= 0) {
        usleep((useconds_t)rssAfter * 1000);
        rss = rssKb(child);
    }
    end(child);
    xcb_disconnect(c);
    if (rssAfter >= 0)
        printf("%.3f %ld\n", mapped, rss);
    else
        printf("%.3f\n", mapped);
    return 0;
}
