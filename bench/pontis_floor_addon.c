// The floor of the frame hand-over into Node.js: a bare Node-API module that
// receives the frames of `bench_pontis_floor produce` in Node's own thread.
// A uv_poll on the hand-over socket (standard input) reads each waiting
// packet with its sealed memory file, checks the seals and size as any
// receiver must, closes the file and calls the JavaScript callback with the
// frame's number; `release()` answers it with a message of ANSWER bytes:
// the protocol's packet size, as every message of that transport is, or 1.
// Nothing of the add-on is used: this is the least a hand-over into a
// Node.js callback costs (a wake-up of Node's loop, a receive, the checks, a
// call into JavaScript and a send per frame).
//   exports.start(onFrame, answerBytes): starts reading; onFrame(frameNumber)
//       per frame.
//   exports.release(): answers the oldest frame.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <node_api.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

enum { kHandIn = 0, kMessage = 16520 };
static const uint64_t kFrameBytes = 3840ull * 2160 * 4;
static const int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

static napi_env g_env;
static napi_ref g_callback;
static uv_poll_t g_poll;
static char g_message[kMessage];
static double g_frames;
static size_t g_answer_bytes = 1;
static char g_answer[kMessage];

// One waiting packet read and checked: 1 a sound frame, 0 nothing waiting, -1 broken.
static int receive_one(void) {
  struct iovec part = {g_message, sizeof g_message};
  _Alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  struct msghdr header = {0};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(kHandIn, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (got != kMessage) return -1;
  const struct cmsghdr* rights = CMSG_FIRSTHDR(&header);
  if (!rights || rights->cmsg_type != SCM_RIGHTS) return -1;
  int surface = -1;
  memcpy(&surface, CMSG_DATA(rights), sizeof surface);
  struct stat status;
  const int seals = fcntl(surface, F_GET_SEALS);
  const int sound = fstat(surface, &status) == 0 && (uint64_t)status.st_size >= kFrameBytes && seals >= 0 &&
                    (seals & kSeals) == kSeals;
  close(surface);
  return sound ? 1 : -1;
}

static void on_readable(uv_poll_t* handle, int status, int events) {
  (void)events;
  napi_handle_scope scope;
  napi_open_handle_scope(g_env, &scope);
  napi_value global, callback, frame;
  napi_get_global(g_env, &global);
  napi_get_reference_value(g_env, g_callback, &callback);
  int read = status < 0 ? -1 : receive_one();
  for (; read == 1; read = receive_one()) {
    napi_create_double(g_env, ++g_frames, &frame);
    napi_call_function(g_env, global, callback, 1, &frame, NULL);
  }
  if (read < 0) uv_poll_stop(handle);
  napi_close_handle_scope(g_env, scope);
}

static napi_value start(napi_env env, napi_callback_info info) {
  size_t count = 2;
  napi_value arguments[2];
  napi_get_cb_info(env, info, &count, arguments, NULL, NULL);
  napi_value callback = arguments[0];
  uint32_t answer_bytes = 1;
  if (count == 2 && napi_get_value_uint32(env, arguments[1], &answer_bytes) == napi_ok && answer_bytes >= 1 &&
      answer_bytes <= kMessage)
    g_answer_bytes = answer_bytes;
  g_env = env;
  napi_create_reference(env, callback, 1, &g_callback);
  uv_loop_t* loop = NULL;
  napi_get_uv_event_loop(env, &loop);
  fcntl(kHandIn, F_SETFL, fcntl(kHandIn, F_GETFL) | O_NONBLOCK);
  uv_poll_init(loop, &g_poll, kHandIn);
  uv_poll_start(&g_poll, UV_READABLE, on_readable);
  return NULL;
}

static napi_value release(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value sent;
  napi_get_boolean(env, send(kHandIn, g_answer, g_answer_bytes, MSG_NOSIGNAL) == (ssize_t)g_answer_bytes, &sent);
  return sent;
}

static napi_value init(napi_env env, napi_value exports) {
  napi_property_descriptor properties[] = {
      {"start", NULL, start, NULL, NULL, NULL, napi_default, NULL},
      {"release", NULL, release, NULL, NULL, NULL, napi_default, NULL},
  };
  napi_define_properties(env, exports, 2, properties);
  return exports;
}

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
