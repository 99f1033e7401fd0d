// Key to screen as the X server sees it: a key injected with XTest, a region of a window grabbed
// with XGetImage until it shows the change. Built and run by compare.mjs; prints milliseconds.
//
//   xprobe key WINDOW X Y W H KEY [TIMEOUT_MS [RRGGBB MIN_PIXELS]]
//       sends KEY (an X keysym name, "ctrl+c" for a chord) to WINDOW and prints how long until
//       the region differs from what it showed before the key; with a colour, until at least
//       MIN_PIXELS of the region have exactly that colour: the mark only the key's echo draws,
//       so a screen that changes on its own (a flood) does not count as the echo.
//   xprobe settle WINDOW X Y W H QUIET_MS TIMEOUT_MS [KEY|-] [SINCE_MS]
//       optionally sends KEY, then prints when the region, once it changed, last changed before
//       it rested for QUIET_MS: the time until the last line of a flood, or the prompt after
//       Ctrl+C, showed. SINCE_MS (wall clock, ms) counts from an earlier moment, the start of a
//       program.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

typedef struct {
    Display* dpy;
    Window win;
    int x, y, w, h;
    char* last;
    size_t size;
} Probe;

// Grabs the region; returns 1 when it differs from the grab before. The first grab that works
// counts as a change when `first_counts`: a window that maps with its prompt already drawn.
static int first_counts = 0;
static int grab(Probe* r) {
    XImage* img =
        XGetImage(r->dpy, r->win, r->x, r->y, (unsigned)r->w, (unsigned)r->h, AllPlanes, ZPixmap);
    if (!img) return 0;
    size_t size = (size_t)img->bytes_per_line * (size_t)img->height;
    int changed = 0;
    if (!r->last) {
        r->last = malloc(size);
        r->size = size;
        memcpy(r->last, img->data, size);
        changed = first_counts;
    } else if (size == r->size && memcmp(r->last, img->data, size) != 0) {
        memcpy(r->last, img->data, size);
        changed = 1;
    }
    XDestroyImage(img);
    return changed;
}

// Pixels of the region exactly `rgb` (0xRRGGBB), on the 24-bit TrueColor screen the benches use.
static long colour_pixels(Probe* r, unsigned long rgb) {
    XImage* img =
        XGetImage(r->dpy, r->win, r->x, r->y, (unsigned)r->w, (unsigned)r->h, AllPlanes, ZPixmap);
    if (!img) return -1;
    long n = 0;
    for (int y = 0; y < img->height; y++) {
        // Read in place where pixels are 32-bit words: XGetPixel per pixel would slow the grabs
        // enough to blur a native terminal's 1 ms echo.
        const unsigned int* words = (const unsigned int*)(img->data + (size_t)y * img->bytes_per_line);
        for (int x = 0; x < img->width; x++) {
            unsigned long p = img->bits_per_pixel == 32 ? words[x] : XGetPixel(img, x, y);
            if ((p & 0xffffff) == rgb) n++;
        }
    }
    XDestroyImage(img);
    return n;
}

static void send_key(Display* dpy, Window win, const char* spec) {
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    int ctrl = strncmp(spec, "ctrl+", 5) == 0;
    const char* name = ctrl ? spec + 5 : spec;
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(name));
    KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    if (ctrl) XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (ctrl) XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XFlush(dpy);
}

// A window not mapped yet (a terminal just started) fails its grab: it is grabbed again.
static int ignore_error(Display* dpy, XErrorEvent* e) {
    (void)dpy;
    (void)e;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 8) {
        fprintf(stderr, "usage: xprobe key|settle WINDOW X Y W H ...\n");
        return 2;
    }
    Probe r = {XOpenDisplay(NULL),
               (Window)strtoul(argv[2], NULL, 0),
               atoi(argv[3]),
               atoi(argv[4]),
               atoi(argv[5]),
               atoi(argv[6]),
               NULL,
               0};
    if (!r.dpy) {
        fprintf(stderr, "xprobe: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    // Counting from a program's start, what its window first shows is a change too.
    first_counts = strcmp(argv[1], "settle") == 0 && argc > 10;
    grab(&r);
    if (strcmp(argv[1], "key") == 0) {
        double timeout = argc > 8 ? atof(argv[8]) : 5000;
        int marked = argc > 10;
        unsigned long mark = marked ? strtoul(argv[9], NULL, 16) : 0;
        long min_pixels = marked ? atol(argv[10]) : 0;
        double t0 = now_ms(CLOCK_MONOTONIC);
        // The moment the key went, by the wall clock: for a trace that lines it up with others.
        fprintf(stderr, "sent %.1f\n", now_ms(CLOCK_REALTIME));
        send_key(r.dpy, r.win, argv[7]);
        for (;;) {
            double t = now_ms(CLOCK_MONOTONIC) - t0;
            if (marked ? colour_pixels(&r, mark) >= min_pixels : grab(&r)) {
                printf("%.1f\n", t);
                return 0;
            }
            if (t > timeout) break;
        }
        printf("timeout\n");
        return 1;
    }
    if (strcmp(argv[1], "settle") == 0 && argc >= 9) {
        double quiet = atof(argv[7]), timeout = atof(argv[8]);
        double t0 = now_ms(CLOCK_MONOTONIC);
        double shift = argc > 10 ? now_ms(CLOCK_REALTIME) - atof(argv[10]) : 0;
        if (argc > 9 && strcmp(argv[9], "-") != 0) send_key(r.dpy, r.win, argv[9]);
        double last = first_counts && r.last ? 0.001 : 0; // shown at its first grab
        for (;;) {
            double t = now_ms(CLOCK_MONOTONIC) - t0;
            if (grab(&r)) last = t;
            if (last > 0 && t - last >= quiet) break; // rested after it changed
            if (t > timeout) {
                printf("timeout\n");
                return 1;
            }
            struct timespec pause = {0, 500000};
            nanosleep(&pause, NULL);
        }
        printf("%.1f\n", last + shift);
        return 0;
    }
    fprintf(stderr, "xprobe: unknown command %s\n", argv[1]);
    return 2;
}
