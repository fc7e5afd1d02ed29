"""Sparse files between trov and the peers: GNU tar -S archives (oldgnu,
gnu, and posix with sparse versions 0.0, 0.1 and 1.0) and bsdtar pax
archives are listed with their real names and sizes, extracted with their
holes and compared equal by -diff; trov's gnutar sparse archives (also of
a file beyond the octal size field) are extracted by GNU tar and bsdtar
with the same content."""
import os
import subprocess
import sys

from trovtest import check, expect, finish, have, run, tempdir

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
GIB = 1 << 30

FILES = {
    "d/two": (3 << 20, [(100000, b"hello"), (2000000, b"world")]),
    # More regions than fit a header: extension blocks in the GNU layouts.
    "d/many": (8 << 20, [(i * 200000 + 11, b"region %d" % i) for i in range(40)]),
    "d/end": (2 << 20, [((2 << 20) - 4, b"tail")]),
    # No data at all: a map of empty regions only.
    "d/hole": (4 << 20, []),
    # Beyond 8 GiB: the real size no longer fits the octal field.
    "d/huge": (9 * GIB, [(5, b"start"), (9 * GIB - 6, b"finish")]),
}


def make(name, size, writes):
    with open(os.path.join(src, name), "wb") as f:
        f.truncate(size)
        for off, data in writes:
            f.seek(off)
            f.write(data)
        # Written back, its block count includes what the file system adds
        # on write-back (an extent index), as an extracted file's does.
        f.flush()
        os.fsync(f.fileno())
    os.utime(os.path.join(src, name), (1600000000, 1600000000))


for name, (size, writes) in FILES.items():
    make(name, size, writes)


def same_file(a, b):
    """Compares two sparse files by their written parts and sizes only."""
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    size = os.path.getsize(a)
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for off in sorted({o for _, (s, w) in FILES.items() for o, _ in w} | {0, size - 4096}):
            if off >= size:
                continue
            start = max(0, off - 4096)
            fa.seek(start)
            fb.seek(start)
            if fa.read(16384) != fb.read(16384):
                return False
    return True


def full_compare(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def compare_out(label, dest, names, peer_made):
    for name in names:
        got, want = os.path.join(dest, name), os.path.join(src, name)
        if not os.path.exists(got):
            check(f"{label} {name}: extracted", False)
            continue
        ok = same_file(got, want) if name == "d/huge" else full_compare(got, want)
        check(f"{label} {name}: same content", ok)
        # Peers write the closing byte of a file that ends in a hole.
        slack = 8 if peer_made else 0
        check(f"{label} {name}: holes kept", os.stat(got).st_blocks <= os.stat(want).st_blocks + slack,
              f"{os.stat(got).st_blocks} vs {os.stat(want).st_blocks}")


SMALL = ["d/two", "d/many", "d/end", "d/hole"]
PEERS = [
    ("GNU tar oldgnu", "tar -S --format=oldgnu -cf {a} -C {src} {names}"),
    ("GNU tar gnu", "tar -S --format=gnu -cf {a} -C {src} {names}"),
    ("GNU tar posix 0.0", "tar -S --format=posix --sparse-version=0.0 -cf {a} -C {src} {names}"),
    ("GNU tar posix 0.1", "tar -S --format=posix --sparse-version=0.1 -cf {a} -C {src} {names}"),
    ("GNU tar posix 1.0", "tar -S --format=posix --sparse-version=1.0 -cf {a} -C {src} {names}"),
    ("bsdtar pax", "bsdtar --format pax -cf {a} -C {src} {names}"),
]
for i, (label, cmd) in enumerate(PEERS):
    archive = os.path.join(tmp, f"peer{i}.tar")
    p = subprocess.run(cmd.format(a=archive, src=src, names=" ".join(SMALL)), shell=True, capture_output=True)
    check(f"{label}: written", p.returncode == 0, p.stderr.decode())
    r = run(["-tv", f"f={archive}"], env={"TZ": "UTC"})
    for name in SMALL:
        size = FILES[name][0]
        check(f"{label}: -tv lists {name} with its real size",
              any(line.endswith(" " + name) and line.split()[0] == str(size) for line in r.out.splitlines()),
              r.out)
    dest = os.path.join(tmp, f"out{i}")
    os.mkdir(dest)
    r = run(["-x", f"f={archive}"], cwd=dest)
    expect(f"{label}: extracted", r, rc=0)
    check(f"{label}: only the real names", sorted(os.listdir(os.path.join(dest, "d"))) == ["end", "hole", "many", "two"],
          str(os.listdir(dest)))
    compare_out(label, dest, SMALL, False)
    r = run(["-diff", "diffopts=data,size", f"f={archive}"], cwd=src)
    expect(f"{label}: -diff finds nothing", r, out="")

# The last region starts with zeros that end one record, and its data is
# in the next: read straight from a small archive or through the FIFO, the
# data stays where it was.
split = os.path.join(tmp, "split")
os.mkdir(split)
with open(os.path.join(split, "f"), "wb") as f:
    f.write(b"A" * 8192)
    f.seek(1 << 20)
    f.write(bytes(1536) + b"B" * 2560)
    f.truncate(2 << 20)
archive = os.path.join(tmp, "split.tar")
p = subprocess.run(["tar", "-S", "--format=gnu", "-cf", archive, "-C", split, "f"], capture_output=True)
check("last region across records: written", p.returncode == 0, p.stderr.decode())
for args in ([], ["-fifo"], ["-no-fifo"]):
    dest = tempdir()
    r = run(["-x", "-silent", *args, f"f={archive}"], cwd=dest)
    check(f"last region across records {args}: extracted", r.rc == 0, repr(r))
    check(f"last region across records {args}: same content",
          full_compare(os.path.join(dest, "f"), os.path.join(split, "f")))

# trov writes, the peers read.
names = SMALL + ["d/huge"]
archive = os.path.join(tmp, "trov.gnutar")
r = run(["-c", "-sparse", "-silent", "artype=gnutar", f"f={archive}", *names], cwd=src)
expect("trov gnutar: written", r, rc=0)
check("trov gnutar: only the data stored", os.path.getsize(archive) < 200000, str(os.path.getsize(archive)))
for label, cmd in [("GNU tar", "tar -xSf {a} -C {d}"), ("bsdtar", "bsdtar -xf {a} -C {d}")]:
    dest = os.path.join(tmp, "peer-" + label.replace(" ", ""))
    os.mkdir(dest)
    p = subprocess.run(cmd.format(a=archive, d=dest), shell=True, capture_output=True)
    check(f"{label} reads trov: status", p.returncode == 0, p.stderr.decode())
    compare_out(f"{label} reads trov", dest, names, True)
p = subprocess.run(["tar", "-tvf", archive], capture_output=True, text=True)
check("GNU tar lists the 9 GiB real size", str(9 * GIB) in p.stdout, p.stdout)

# The 9 GiB file in a format whose real size goes to an extended header.
archive = os.path.join(tmp, "huge.xustar")
r = run(["-c", "-sparse", "-silent", "artype=xustar", f"f={archive}", "d/huge"], cwd=src)
dest = os.path.join(tmp, "huge-out")
os.mkdir(dest)
r = run(["-x", f"f={archive}"], cwd=dest)
expect("xustar 9 GiB: extracted", r, rc=0)
compare_out("xustar 9 GiB", dest, ["d/huge"], False)

finish()
