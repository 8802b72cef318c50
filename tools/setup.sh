#!/bin/sh
# Installs the Debian packages that building and testing Tessra need; does nothing when all are present.
set -eu

# i386 packages need the foreign architecture enabled first.
FOREIGN_ARCH=i386

# The toolchain, the i386 libraries, and the tools the test layers drive
# (nbdfuse and nbdcopy come with libnbd-bin; fuse3 lets nbdfuse mount; picocom and pyte
# stand for a person's serial terminal and the screen it shows).
PACKAGES="
g++-multilib
libmbedtls-dev:i386
cmake
ninja-build
googletest
binutils
python3
python3-pytest
python3-pexpect
python3-msgpack
python3-pil
python3-cryptography
python3-libnbd
python3-pyte
mtools
dosfstools
libnbd-bin
nbdkit
fuse3
picocom
tmux
valgrind
clang
libclang-rt-14-dev
"

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "setup: need root (or sudo) to run: $*" >&2
        exit 1
    fi
}

missing=""
for p in $PACKAGES; do
    installed "$p" || missing="$missing $p"
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "setup: installing$missing"
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx "$FOREIGN_ARCH"; then
    as_root dpkg --add-architecture "$FOREIGN_ARCH"
    need_update=1
fi
# A package the index does not know means the lists are stale (or were never fetched).
for p in $missing; do
    if ! apt-cache show "$p" >/dev/null 2>&1; then
        need_update=1
        break
    fi
done
if [ "$need_update" -eq 1 ]; then
    as_root apt-get update
fi
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
