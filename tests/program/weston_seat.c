/* A weston module (--modules=PATH) that gives the headless backend the seat
 * every desktop compositor has: one keyboard and one pointer, with no device
 * behind them. Without a seat, GTK on Wayland asks a seat that does not
 * exist for its keyboard and logs criticals no user's session shows.
 * Test-only. The seat functions are libweston's own, exported but declared
 * only in its internal header. */
#include <libweston/libweston.h>
#include <stdlib.h>

void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor, const char *name);
void weston_seat_init_pointer(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
  (void)argc;
  (void)argv;
  /* Lives as long as the compositor. */
  struct weston_seat *seat = calloc(1, sizeof *seat);
  if (!seat) return -1;
  weston_seat_init(seat, compositor, "default");
  weston_seat_init_pointer(seat);
  return weston_seat_init_keyboard(seat, NULL) < 0 ? -1 : 0;
}
