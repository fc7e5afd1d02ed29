"""Archives made by GNU tar and bsdtar, listed by trov: the same names as
the peer lists, and with -tv the same type, mode, owner, size and time.
Also standard input, a pipe read with -B, and record sizes detected."""
import fcntl
import os
import re
import struct
import subprocess
import sys
import termios
import threading
import time
from trovtest import run, expect, check, finish, tempdir, have
from listing import peer_fields, trov_fields

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
root = os.geteuid() == 0
ENV = {"TZ": "UTC", "LC_ALL": "C"}


def sh(cmd, check_rc=True):
    p = subprocess.run(cmd, shell=True, capture_output=True, env={**os.environ, **ENV})
    if check_rc and p.returncode != 0:
        raise RuntimeError(f"{cmd}: {p.stderr.decode()}")
    return p.stdout.decode("utf-8", "replace")


def make_tree(base):
    t = os.path.join(base, "tree")
    os.makedirs(os.path.join(t, "sub", "deep"))
    os.makedirs(os.path.join(t, "empty"))
    for size in (0, 1, 511, 512, 513, 10000, 100000):
        with open(os.path.join(t, "sub", f"f{size}"), "wb") as f:
            f.write(bytes(i % 251 for i in range(size)))
    long_name = "n" * (99 - len("tree/"))
    with open(os.path.join(t, long_name), "w") as f:
        f.write("long\n")
    os.symlink("sub/f1", os.path.join(t, "link"))
    os.link(os.path.join(t, "sub", "f1"), os.path.join(t, "hard"))
    os.mkfifo(os.path.join(t, "fifo"))
    os.chmod(os.path.join(t, "sub", "f511"), 0o4755)
    os.chmod(os.path.join(t, "sub", "deep"), 0o1777)
    os.utime(os.path.join(t, "sub", "f0"), (631152000, 631152000))     # 1990
    os.utime(os.path.join(t, "sub", "f513"), (1906416000, 1906416000))  # 2030
    if root:
        os.mknod(os.path.join(t, "null"), 0o20644, os.makedev(1, 3))
        os.chown(os.path.join(t, "sub", "f10000"), 1234, 5678)
    return t


tree = make_tree(tmp)

def compare_listing(label, archive_path, peer_names):
    r = run(["-t", "-tpath", f"f={archive_path}"], env=ENV)
    expect(f"{label}: names", r, rc=0, out=peer_names)
    peer = sh(f"tar --full-time -tvf {archive_path}").splitlines()
    want = [peer_fields(line) for line in peer]
    check(f"{label}: peer lines parsed", all(want) and want, peer)
    r = run(["-tv", f"f={archive_path}"], env=ENV)
    got = [trov_fields(line) for line in r.out.splitlines()]
    check(f"{label}: trov lines parsed", r.rc == 0 and all(got), repr(r))
    check(f"{label}: -tv fields", got == want, "\n".join(f"{g} != {w}" for g, w in zip(got, want) if g != w))
    plain = run(["-t", f"f={archive_path}"], env=ENV)
    expect(f"{label}: -t with link suffixes", plain, rc=0, out="".join(w[6] + "\n" for w in want if w))


peers = [("gnu", f, f"tar --format={f} -cf {{a}} -C {tmp} tree", "tar -tf {a}")
         for f in ("v7", "oldgnu", "gnu", "ustar", "posix")]
peers += [("bsd", f, f"bsdtar --format={f} -cf {{a}} -C {tmp} tree", "bsdtar -tf {a}")
          for f in ("ustar", "pax", "v7")]
made = {}
for who, fmt, create, listing in peers:
    a = os.path.join(tmp, f"{who}-{fmt}.tar")
    sh(create.format(a=a), check_rc=False)  # v7 writers refuse the fifo and the device, and say so
    check(f"{who} {fmt} archive made", os.path.getsize(a) > 0)
    made[(who, fmt)] = a
    compare_listing(f"{who} {fmt}", a, sh(listing.format(a=a)))

# The type each peer format is detected as.
types = {("gnu", "v7"): "unknown tar", ("gnu", "oldgnu"): "gnutar", ("gnu", "gnu"): "gnutar",
         ("gnu", "ustar"): "ustar", ("gnu", "posix"): "pax", ("bsd", "ustar"): "ustar",
         ("bsd", "v7"): "tar"}
for key, name in types.items():
    expect(f"{key} type", run(["-print-artype", f"f={made[key]}"]), rc=0, out=f"{made[key]}: {name} archive.\n")

# Numbers beyond the octal fields: GNU writes base-256 ids and times.
if root:
    wide = os.path.join(tmp, "wide")
    os.makedirs(os.path.join(wide, "tree"))
    for name, t in [("before-1970", -315619200), ("after-2242", 8640000000)]:
        p = os.path.join(wide, "tree", name)
        open(p, "w").close()
        os.utime(p, (t, t))
        os.chown(p, 3000000, 4000000)
    for fmt in ("gnu", "oldgnu"):
        a = os.path.join(tmp, f"wide-{fmt}.tar")
        sh(f"tar --format={fmt} -cf {a} -C {wide} tree")
        compare_listing(f"wide numbers {fmt}", a, sh(f"tar -tf {a}"))

# Standard input.
ustar = made[("gnu", "ustar")]
with open(ustar, "rb") as f:
    ustar_bytes = f.read()
names = sh(f"tar -tf {ustar}")
expect("standard input", run(["-t", "-tpath"], stdin=ustar_bytes, env=ENV), rc=0, out=names)


def unread(f):
    """The bytes written to the pipe that its reader has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(f.fileno(), termios.FIONREAD, b"\0" * 4))[0]


def feed_fifo(path, pieces, pause):
    """Writes each piece as one write(2), and the next only once the reader
    has taken it: a reader slow to start would get two in one read."""
    try:
        with open(path, "wb", buffering=0) as f:
            for p in pieces:
                f.write(p)
                deadline = time.time() + 10
                while unread(f) and time.time() < deadline:
                    time.sleep(0.001)
                time.sleep(pause)
    except BrokenPipeError:
        pass  # the reader gave up, as it should on some inputs


def list_from_fifo(args, pieces, pause=0.02):
    fifo = os.path.join(tmp, "pipe")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    writer = threading.Thread(target=feed_fifo, args=(fifo, pieces, pause))
    writer.start()
    r = run(args + [f"f={fifo}"], argv0="trov", env=ENV)
    writer.join()
    return r


# A pipe delivering 1000 bytes per read: refused without -B, read with it.
chunks = [ustar_bytes[i:i + 1000] for i in range(0, len(ustar_bytes), 1000)]
r = list_from_fifo(["-t", "-tpath"], chunks[:1] + [b"".join(chunks[1:])], pause=0.3)
# The FIFO's tape side fails; the file side then ends with the statistics.
expect("pipe of 1000-byte reads without -B", r, rc=255,
       err="trov: Invalid blocksize 1000 bytes.\ntrov: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n")
r = list_from_fifo(["-t", "-tpath", "-B"], chunks, pause=0.005)
expect("pipe with -B", r, rc=0, out=names)

# Record sizes from 512 bytes to 64 KiB, each detected from the first read.
small = os.path.join(tmp, "small")
os.makedirs(os.path.join(small, "tree"))
for i in range(3):
    with open(os.path.join(small, "tree", f"s{i}"), "wb") as f:
        f.write(b"s" * (700 * i))
for blocks in (1, 2, 4, 8, 16, 20, 32, 64, 128):
    a = os.path.join(tmp, f"b{blocks}.tar")
    sh(f"tar --format=ustar -b {blocks} -cf {a} -C {small} tree")
    with open(a, "rb") as f:
        content = f.read()
    size = blocks * 512
    records = [content[i:i + size] for i in range(0, len(content), size)]
    r = list_from_fifo(["-t", "bs=64k"], records)
    detected = f"trov: Blocksize = {blocks} records.\n" if blocks < 128 else ""
    total = len(content)
    expect(f"record size {size}", r, rc=0, out=sh(f"tar -tf {a}"),
           err=detected + f"trov: {len(records)} blocks + 0 bytes (total of {total} bytes = "
               f"{total // 1024}.{(total % 1024) * 1024 // 10485:02d}k).\n")

finish()
