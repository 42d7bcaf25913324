/* The flat client interface of the frame-sharing add-on: how any producer
 * process joins a receiver, asks for surfaces within the bytes the receiver
 * grants, writes BGRA pixels into them and announces them as frames. Plain
 * C-callable functions over opaque handles; none of them throws. Connect
 * calls report failure as a null client and a message in the caller's buffer;
 * the others return 1 or 0 (or null) and keep a failure text as the client's
 * error, which every later poll reports. On Linux a surface is a sealed
 * memory file: zandel_pontis_surface_native gives its mapped pixels and
 * zandel_pontis_surface_shared_handle its descriptor. With a simulated
 * device the memory file is a simulated texture and
 * zandel_pontis_surface_keyed_mutex gives its keyed mutex's shared word (null
 * without one). */
#ifndef ZANDEL_PONTIS_CLIENT_H
#define ZANDEL_PONTIS_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zandel_pontis_client zandel_pontis_client;
typedef struct zandel_pontis_surface zandel_pontis_surface;

typedef struct zandel_pontis_connect_options {
  void* device;        /* a graphics device; must be null on Linux */
  uint32_t timeout_ms; /* longest time connecting may take; not 0 */
  void* user_data;
  int (*cancelled)(void* user_data); /* non-zero cancels; may be null */
} zandel_pontis_connect_options;

typedef struct zandel_pontis_activity {
  int32_t kind; /* -1 failed or ended, 0 nothing for the caller, 1 control text */
  char text[16384];
} zandel_pontis_activity;

zandel_pontis_client* zandel_pontis_connect(const char* endpoint, char* error, size_t error_size);
zandel_pontis_client* zandel_pontis_connect_with_device(const char* endpoint, void* device, char* error,
                                                        size_t error_size);
zandel_pontis_client* zandel_pontis_connect_with_options(const char* endpoint,
                                                         const zandel_pontis_connect_options* options, char* error,
                                                         size_t error_size);

zandel_pontis_surface* zandel_pontis_acquire(zandel_pontis_client* client, uint32_t width, uint32_t height);
void* zandel_pontis_surface_native(zandel_pontis_surface* surface);
void* zandel_pontis_surface_shared_handle(zandel_pontis_surface* surface);
void* zandel_pontis_surface_keyed_mutex(zandel_pontis_surface* surface);
void* zandel_pontis_device(zandel_pontis_client* client);
/* A device of the simulated GPU backend on adapter "0:1" or "0:2" whose
 * textures carry a keyed mutex when `keyed` is non-zero; null for any other
 * adapter. It lives as long as the process. Given to connect, it makes the
 * client's surfaces simulated textures of that adapter. */
void* zandel_pontis_simulated_device(const char* adapter, int keyed);
int zandel_pontis_write_bgra(zandel_pontis_surface* surface, const void* pixels, size_t stride);
int zandel_pontis_write_bgra_with_timeout(zandel_pontis_surface* surface, const void* pixels, size_t stride,
                                          uint32_t timeout_ms);

int zandel_pontis_submit(zandel_pontis_client* client, zandel_pontis_surface* surface, uint64_t frame_id,
                         const char* metadata);
int zandel_pontis_submit_latest(zandel_pontis_client* client, zandel_pontis_surface* surface, uint64_t frame_id,
                                const char* metadata);
void zandel_pontis_discard(zandel_pontis_client* client, zandel_pontis_surface* surface);
int zandel_pontis_trim(zandel_pontis_client* client);
int zandel_pontis_poll_activity(zandel_pontis_client* client, uint32_t timeout_ms, zandel_pontis_activity* activity,
                                uint8_t* received);
int zandel_pontis_poll(zandel_pontis_client* client, uint32_t timeout_ms, zandel_pontis_activity* activity);
int zandel_pontis_send(zandel_pontis_client* client, const char* text);
void zandel_pontis_interrupt(zandel_pontis_client* client);
void zandel_pontis_close(zandel_pontis_client* client);

#ifdef __cplusplus
}
#endif

#endif
