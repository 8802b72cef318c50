# tessra-run: --drive fresh
# What the board's drive and its os and storage modules do that a desktop does not.
import os
import storage

print(sorted(os.listdir("/")))
print(open("/code.py").read(), end="")
print(repr(open("/sd/placeholder.txt").read()))
print(os.stat("/"), os.stat("/lib")[8])
vfs = storage.getmount("/")
print(vfs.label, vfs.readonly, os.statvfs("/")[0], os.statvfs("/")[9])

# Current directory and path folding.
print(os.getcwd())
os.chdir("lib")
print(os.getcwd())
os.mkdir("/a")
os.mkdir("/a/b")
os.chdir("/a/b/..")
print(os.getcwd())
try:
    os.chdir("/missing")
except OSError as e:
    print("chdir", e.args[0], os.getcwd())
os.chdir("/")

# The virtual root and mount points.
for name, args in [("remove", ("/",)), ("rmdir", ("/",)), ("mkdir", ("/",)), ("rename", ("/", "/x"))]:
    try:
        getattr(os, name)(*args)
    except OSError as e:
        print(name, e.args[0])

# Mode strings.
for mode in ["rw", "bt", "r++", "q", "", "rbb"]:
    try:
        open("/code.py", mode)
    except ValueError:
        print("bad mode", repr(mode))

# Sharing: one writer, no unlinking of an open file.
f = open("/code.py")
for what in ["w", "remove"]:
    try:
        open("/code.py", "w") if what == "w" else os.remove("/code.py")
    except OSError as e:
        print("open file", what, e.args[0])
f.close()
f.close()
f = open("/code.py", "rb")
print(f.seek(5, 3), f.seek(3), f.seek(0, 3))
f.close()

# Remount and write ownership.
for path in ["/lib", "/nope"]:
    try:
        storage.remount(path)
    except OSError as e:
        print("remount", path, e.args[0])
storage.remount("/", readonly=True)
print(vfs.readonly)
for mode in ["w", "ab"]:
    try:
        open("/new.txt", mode)
    except OSError as e:
        print("ro", mode, e.args[0])
try:
    os.mkdir("/z")
except OSError as e:
    print("ro mkdir", e.args[0])
storage.remount("/", readonly=False)
print(vfs.readonly)

# Mount rules.
try:
    storage.mount(vfs, "/missing")
except RuntimeError as e:
    print(e)
for call in [lambda: storage.getmount("/sd"), lambda: storage.umount("/sd")]:
    try:
        call()
    except OSError as e:
        print("no mount", e.args[0])
try:
    storage.mount("x", "/sd")
except TypeError:
    print("TypeError")
for f in [storage.disable_usb_drive, storage.enable_usb_drive]:
    try:
        f()
    except RuntimeError as e:
        print(e)
try:
    storage.erase_filesystem(extended=True)
except NotImplementedError as e:
    print(e)

print(os.getenv("missing", 5), os.getenv("missing"))
print(os.uname().sysname, os.uname().machine.endswith(" with nrf52840"), len(os.urandom(7)), os.sep)
