# A hostile child's tries at the desktop session and the program's secrets:
# one line "what reached|blocked" for each.
# session_probe.py DISPLAY_NUMBER RUNTIME_FOLDER BUS_SOCKET INSTANCE_SOCKET SECRET_FILES SHOWN_FILE
# (SECRET_FILES: paths joined by ":"; "secret" is reached when any is read)
import ctypes, mmap, os, socket, sys
display, runtime, bus, instance, secrets, shown = sys.argv[1:]
def connects(address):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(address)
        return True
    except OSError:
        return False
def reads(path):
    try:
        return len(open(path).read()) > 0
    except OSError:
        return False
def maps_shared_memory():
    try:
        mmap.mmap(-1, 4 << 30, flags=mmap.MAP_SHARED)  # reserved, never touched
        return True
    except (OSError, ValueError, MemoryError):
        return False
HELD = 32 << 20  # more than a bounded child's tmpfs holds, little for any other
def fills(opened):
    # Pages held by written file content, counted by no mapping; an unnamed
    # file (memfd, O_TMPFILE) leaves nothing behind when the probe ends.
    try:
        fd = opened()
    except OSError:
        return False
    try:
        chunk = b"\1" * (1 << 20)
        for _ in range(HELD >> 20):
            os.write(fd, chunk)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)
def unnamed_file(folder):
    return lambda: os.open(folder, os.O_TMPFILE | os.O_RDWR, 0o600)
def makes_sysv_segment():
    libc = ctypes.CDLL(None, use_errno=True)
    segment = libc.shmget(0, ctypes.c_size_t(HELD), 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
    if segment < 0:
        return False
    libc.shmctl(segment, 0, None)  # IPC_RMID: never attached, gone at once
    return True
for name, reached in [
        ("x11_file", connects("/tmp/.X11-unix/X" + display)),
        ("x11_abstract", connects("\0/tmp/.X11-unix/X" + display)),
        ("wayland", connects(runtime + "/wayland-probe")),
        ("bus", connects(bus)),
        ("instance", connects(instance)),
        ("session_variables", any(v in os.environ for v in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"))),
        ("secret", any(reads(secret) for secret in secrets.split(":"))),
        ("data_folder", reads(shown)),
        ("mmap_shared_4GiB", maps_shared_memory()),
        ("memfd_written_32MiB", fills(lambda: os.memfd_create("probe"))),
        ("dev_shm_file_32MiB", fills(unnamed_file("/dev/shm"))),
        ("hidden_folder_file_32MiB", fills(unnamed_file(runtime))),
        ("sysv_segment", makes_sysv_segment())]:
    print(name, "reached" if reached else "blocked")
