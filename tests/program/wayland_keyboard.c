/* One keyboard of a wlroots compositor's own (the virtual keyboard
 * protocol), kept for the whole run, as the user's keyboard is: it prints
 * "ready" once the compositor has its keymap, then at each SIGUSR1 types
 * its next word (letters and digits) and prints "typed" once the compositor
 * has every key of it; it ends at SIGTERM. wtype adds a new keyboard each
 * time it types, and sway gives a keyboard it adds to the focused window,
 * which hides a surface that took the keyboard since: this one's keys go
 * where the compositor put the keyboard focus.
 *
 *   wayland_keyboard WORD...      (on WAYLAND_DISPLAY)
 *
 * The protocol's two interfaces are written out here as wayland-scanner
 * would write them from virtual-keyboard-unstable-v1.xml, which no package
 * installs. Test-only. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

extern const struct wl_interface zwp_virtual_keyboard_v1_interface;

static const struct wl_interface *create_types[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
static const struct wl_message manager_requests[] = {{"create_virtual_keyboard", "on", create_types}};
static const struct wl_interface zwp_virtual_keyboard_manager_v1_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests, 0, NULL};

static const struct wl_interface *no_types[] = {NULL, NULL, NULL, NULL};
static const struct wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types}, {"key", "uuu", no_types}, {"modifiers", "uuuu", no_types}, {"destroy", "", no_types}};
const struct wl_interface zwp_virtual_keyboard_v1_interface = {"zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0,
                                                               NULL};
enum { kKeymap = 0, kKey = 1 };

static struct wl_seat *seat;
static struct wl_proxy *manager;

static void on_global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                      uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, "wl_seat") == 0 && !seat) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* The key of `keymap` whose first level is `sym`, as an evdev code; 0 for
 * none. */
static uint32_t key_for(struct xkb_keymap *keymap, xkb_keysym_t sym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
    const xkb_keysym_t *syms = NULL;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    if (count == 1 && syms[0] == sym) return code - 8;
  }
  return 0;
}

static uint32_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

int main(int argc, char **argv) {
  /* Taken with sigwait only, so none comes between two words. */
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, NULL);

  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "wayland_keyboard: no Wayland display\n");
    return 2;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!seat || !manager) {
    fprintf(stderr, "wayland_keyboard: the compositor has no seat or no virtual keyboards\n");
    return 2;
  }
  struct wl_proxy *keyboard = wl_proxy_marshal_flags(manager, 0, &zwp_virtual_keyboard_v1_interface, 1, 0, seat, NULL);

  struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const struct xkb_rule_names us = {.layout = "us"};
  struct xkb_keymap *keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
  char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
  if (!text) {
    fprintf(stderr, "wayland_keyboard: no keymap\n");
    return 2;
  }
  const size_t size = strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    perror("wayland_keyboard: keymap");
    return 2;
  }
  wl_proxy_marshal_flags(keyboard, kKeymap, NULL, 1, 0, XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
  close(fd);
  wl_display_roundtrip(display);
  printf("ready\n");
  fflush(stdout);

  for (int word = 1;; ++word) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0 || signal == SIGTERM) break;
    for (const char *c = word < argc ? argv[word] : ""; *c; ++c) {
      const uint32_t key = key_for(keymap, xkb_utf32_to_keysym((unsigned char)*c));
      if (key == 0) continue;
      wl_proxy_marshal_flags(keyboard, kKey, NULL, 1, 0, now_ms(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
      wl_proxy_marshal_flags(keyboard, kKey, NULL, 1, 0, now_ms(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    if (wl_display_roundtrip(display) < 0) return 1;
    printf("typed\n");
    fflush(stdout);
  }
  return 0;
}
