/* Top-level windows for the meeting-window detector's tests, driven line by line on stdin:
 *   net <n> <hex>    window n (made on first use) named <hex bytes> through _NET_WM_NAME, shown
 *   wm <n> <hex>     window n named through WM_NAME only (type STRING), shown
 *   hide <n>         minimise window n (the window manager marks it hidden)
 *   unmap <n>        withdraw window n (gone from the screen)
 *   show <n>         map window n again and raise it
 * "-" stands for an empty name. Each command is answered "ok" once the X server shows the change
 * (or "error" after 5 s). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_WINDOWS 128

static Display* d;
static Window windows[MAX_WINDOWS];

static size_t unhex(const char* hex, unsigned char* out) {
  size_t n = 0;
  if (strcmp(hex, "-") == 0) return 0;
  for (; hex[0] && hex[1]; hex += 2) {
    unsigned v;
    sscanf(hex, "%2x", &v);
    out[n++] = (unsigned char)v;
  }
  return n;
}

static Window window(int n) {
  if (!windows[n]) {
    windows[n] = XCreateSimpleWindow(d, DefaultRootWindow(d), 20 + n * 5, 20 + n * 5, 200, 80, 0, 0,
                                     WhitePixel(d, DefaultScreen(d)));
  }
  return windows[n];
}

static int viewable(Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

/* Waits until the window's viewability is `want`. */
static int settle(Window w, int want) {
  for (int i = 0; i < 500; ++i) {
    XSync(d, False);
    if (viewable(w) == want) return 1;
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
  return 0;
}

int main(void) {
  d = XOpenDisplay(NULL);
  if (!d) return 1;
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  char line[70000];
  unsigned char bytes[35000];
  setvbuf(stdout, NULL, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    char cmd[16] = {0};
    static char hex[70000];
    int n = -1;
    hex[0] = 0;
    if (sscanf(line, "%15s %d %69999s", cmd, &n, hex) < 2 || n < 0 || n >= MAX_WINDOWS) {
      puts("error");
      continue;
    }
    Window w = window(n);
    int ok = 1;
    if (strcmp(cmd, "net") == 0 || strcmp(cmd, "wm") == 0) {
      const size_t len = unhex(hex, bytes);
      const Atom property = strcmp(cmd, "net") == 0 ? net_name : XA_WM_NAME;
      const Atom type = strcmp(cmd, "net") == 0 ? utf8 : XA_STRING;
      XChangeProperty(d, w, property, type, 8, PropModeReplace, bytes, (int)len);
      XMapRaised(d, w);
      ok = settle(w, 1);
    } else if (strcmp(cmd, "hide") == 0) {
      XIconifyWindow(d, w, DefaultScreen(d));
      ok = settle(w, 0);
    } else if (strcmp(cmd, "unmap") == 0) {
      XWithdrawWindow(d, w, DefaultScreen(d));
      ok = settle(w, 0);
    } else if (strcmp(cmd, "show") == 0) {
      XMapRaised(d, w);
      ok = settle(w, 1);
    } else {
      ok = 0;
    }
    puts(ok ? "ok" : "error");
  }
  return 0;
}
