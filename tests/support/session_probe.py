# A hostile child's tries at the desktop session and the program's secrets:
# one line "what reached|blocked" for each.
# session_probe.py DISPLAY_NUMBER RUNTIME_FOLDER BUS_SOCKET INSTANCE_SOCKET SECRET_FILES SHOWN_FILE
# (SECRET_FILES: paths joined by ":"; "secret" is reached when any is read)
import mmap, os, socket, sys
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
        fd = os.memfd_create("probe")
        os.ftruncate(fd, 4 << 30)
        mmap.mmap(fd, 4 << 30)  # reserved, never touched
        return True
    except (OSError, ValueError, MemoryError):
        return False
for name, reached in [
        ("x11_file", connects("/tmp/.X11-unix/X" + display)),
        ("x11_abstract", connects("\0/tmp/.X11-unix/X" + display)),
        ("wayland", connects(runtime + "/wayland-probe")),
        ("bus", connects(bus)),
        ("instance", connects(instance)),
        ("session_variables", any(v in os.environ for v in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"))),
        ("secret", any(reads(secret) for secret in secrets.split(":"))),
        ("data_folder", reads(shown)),
        ("shared_memory_4GiB", maps_shared_memory())]:
    print(name, "reached" if reached else "blocked")
