"""-r and -u on archives built byte by byte: where the new members go
(over the end blocks, after an archive that has none), which files -u
takes, and the archives that must be refused without a byte changed."""
import gzip
import os
import signal
import subprocess

from tarbytes import ZERO, archive, data, header, swap_pairs
from trovtest import TROV, check, expect, finish, have, run, tempdir

tmp = tempdir()
PEER = have("tar")


def member(name, payload=b"", mtime=1600000000, typeflag=b"0"):
    return header(name, size=len(payload), mtime=mtime, typeflag=typeflag) + data(payload)


def pax_member(name, payload, mtime_text, mtime):
    """A member whose modification time an extended header carries."""
    body = f" mtime={mtime_text}\n"
    n = next(len(body) + k for k in range(1, 5) if len(str(len(body) + k)) == k)
    xdata = f"{n}{body}".encode()
    return header(b"PaxHeaders/" + name, size=len(xdata), typeflag=b"x") + data(xdata) + member(name, payload, mtime)


def write(path, body):
    with open(path, "wb") as f:
        f.write(body)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def peer_names(path):
    p = subprocess.run(["tar", "-tf", path], capture_output=True, text=True)
    return p.stdout.split()


def trov_names(path):
    return run(["-t", f"f={path}"]).out.split()


BIG = bytes(range(256)) * 36  # 18 blocks: header and data fill 19 of a record's 20
SMALL = b"small\n"
HUGE = bytes(range(256)) * 400  # 200 blocks: whole records are sought over

# Archive -> where the new member must start (the old bytes before it stay
# as they were), and whether GNU tar reads the result (it ends at a lone
# zero block).
POSITIONS = [
    ("end blocks inside a record", archive(member(b"a", SMALL), member(b"b", SMALL)), 4 * 512, True),
    ("first end block last of its record", archive(member(b"a", BIG)), 19 * 512, True),
    ("one end block, then the end", member(b"a", SMALL) + ZERO, 2 * 512, True),
    ("one end block ending a record", member(b"a", BIG) + ZERO, 19 * 512, True),
    ("no end blocks, a record's end", member(b"a", BIG) + member(b"b"), 20 * 512, True),
    ("no end blocks, inside a record", member(b"a", SMALL) + member(b"b", SMALL), 4 * 512, True),
    ("no end blocks, in a short last record", member(b"a", BIG) + member(b"b") + member(b"c", SMALL), 22 * 512, True),
    ("lone zero block, members, no end", member(b"a", SMALL) + ZERO + member(b"b", SMALL), 5 * 512, False),
    ("end blocks after data passed by seeking", archive(member(b"a", HUGE)), 201 * 512, True),
    ("no end blocks after data passed by seeking", member(b"a", HUGE), 201 * 512, True),
    ("empty file", b"", 0, True),
]

src = os.path.join(tmp, "src")
os.mkdir(src)
write(os.path.join(src, "new"), b"the new member\n" * 100)
for label, body, keep, peer_reads in POSITIONS:
    arch = os.path.join(tmp, "pos.tar")
    write(arch, body)
    old = trov_names(arch) if body else []
    r = run(["-r", f"f={arch}", f"C={src}", "new"])
    expect(f"{label}: appended", r, rc=0)
    after = read(arch)
    check(f"{label}: old bytes kept", after[:keep] == body[:keep])
    check(f"{label}: new member where the old end was", after[keep:keep + 100] == member(b"new", b"")[:100])
    check(f"{label}: trov lists old then new", trov_names(arch) == old + ["new"], trov_names(arch))
    if PEER and peer_reads:
        check(f"{label}: GNU tar lists old then new", peer_names(arch) == old + ["new"], peer_names(arch))
        p = subprocess.run(["tar", "-xOf", arch, "new"], capture_output=True)
        check(f"{label}: GNU tar reads the new data", p.stdout == read(os.path.join(src, "new")), p.stderr)

# Archives that cannot be appended to: the message, the status, and not a
# byte changed.
cut_data = member(b"a", bytes(100000))[:30 * 512]
ustar = archive(member(b"a", SMALL))
REFUSED = [
    ("cut inside member data", cut_data, [], 255, "Unexpected EOF on input.\n"),
    ("cut inside a header", member(b"a", bytes(20 * 512)) + b"x" * 100, [], 255,
     "the archive ends inside a block.\n"),
    ("cut inside a header, short read", member(b"a", bytes(19 * 512)) + b"x" * 100, [], 255,
     "the archive ends inside a block.\n"),
    ("gzip compressed", gzip.compress(ustar), [], 255, "Archive is 'gzip' compressed, try to use the -z option.\n"),
    ("gzip compressed, -z", gzip.compress(ustar), ["-z"], 255, "Cannot update compressed archives.\n"),
    ("bytes swapped", swap_pairs(ustar), [], 255, "Cannot update byte swapped archives.\n"),
]
# A long name or extended header with no member after it would name the
# first new member for every reader.
GNU = b"ustar  \0"
long_name = header(b"././@LongLink", size=151, typeflag=b"L", magic=GNU) + data(b"L" * 150 + b"\0")
path_record = b"25 path=PPPPPPPPPPPPPPPP\n"
dangling_x = header(b"PaxHeaders/x", size=len(path_record), typeflag=b"x") + data(path_record)
orphan = "the archive ends with a long name or extended header of a missing member.\n"
REFUSED += [
    ("ends in a long name", archive(header(b"a", size=6, magic=GNU) + data(SMALL), long_name), [], 255, orphan),
    ("ends in an extended header", archive(member(b"a", SMALL), dangling_x), [], 255, orphan),
    ("cut after an extended header", member(b"a", SMALL) + dangling_x, [], 255, orphan),
]
for label, body, opts, rc, message in REFUSED:
    for mode in ("-r", "-u"):
        arch = os.path.join(tmp, "refused.tar")
        write(arch, body)
        r = run([mode, f"f={arch}", f"C={src}", "new"] + opts)
        expect(f"{label} {mode}: refused", r, rc=rc, err_has=message)
        check(f"{label} {mode}: archive unchanged", read(arch) == body)

# A pipe cannot be backed up: refused after the scan, with or without end blocks.
for label, body in [("pipe", ustar), ("pipe without end blocks", member(b"a", SMALL))]:
    try:
        r = run(["-r", "f=/dev/stdin", f"C={src}", "new"], stdin=body, timeout=20)
    except subprocess.TimeoutExpired:
        check(f"{label}: refused", False, "still reading a pipe that cannot end")
        continue
    expect(f"{label}: refused", r, rc=29, err_has="Illegal seek. Cannot backspace medium.\n")

# -u: the file goes in when its name is missing or it is newer than the
# newest copy; times in whole seconds unless the archive had nanoseconds.
T = 1600000000
UPDATES = [
    ("name not in the archive", [member(b"g", SMALL, T)], (T, 0), True),
    ("older than the only copy", [member(b"f", SMALL, T)], (T - 5, 0), False),
    ("older than its copy named ./f", [member(b"./f", SMALL, T)], (T - 5, 0), False),
    ("newer than the only copy", [member(b"f", SMALL, T)], (T + 1, 0), True),
    ("same second, no nanoseconds archived", [member(b"f", SMALL, T)], (T, 900000000), False),
    ("between two copies, newer last", [member(b"f", SMALL, T), member(b"f", SMALL, T + 10)], (T + 5, 0), False),
    ("between two copies, newer first", [member(b"f", SMALL, T + 10), member(b"f", SMALL, T)], (T + 5, 0), False),
    ("after both copies", [member(b"f", SMALL, T + 10), member(b"f", SMALL, T)], (T + 11, 0), True),
    ("later nanoseconds than archived", [pax_member(b"f", SMALL, f"{T}.2", T)], (T, 500000000), True),
    ("earlier nanoseconds than archived", [pax_member(b"f", SMALL, f"{T}.2", T)], (T, 100000000), False),
]
for label, members, (sec, nsec), taken in UPDATES:
    arch = os.path.join(tmp, "u.tar")
    write(arch, archive(*members))
    old = trov_names(arch)
    f = os.path.join(src, "f")
    write(f, b"on disk\n")
    os.utime(f, ns=(sec * 10**9 + nsec, sec * 10**9 + nsec))
    r = run(["-u", f"f={arch}", f"C={src}", "f"])
    expect(f"-u {label}: status", r, rc=0)
    check(f"-u {label}: {'archived' if taken else 'not archived'}",
          trov_names(arch) == old + (["f"] if taken else []), trov_names(arch))

# The same names however the command line spells them.
d2 = os.path.join(src, "d2")
os.mkdir(d2)
write(os.path.join(d2, "x"), SMALL)
os.utime(os.path.join(d2, "x"), (T, T))
os.utime(d2, (T, T))
for spelling in ("d2", "d2/", "./d2", "d2//", ".//d2//"):
    arch = os.path.join(tmp, "spell.tar")
    write(arch, archive(member(b"d2/", typeflag=b"5", mtime=T), member(b"d2/x", SMALL, T)))
    r = run(["-u", f"f={arch}", f"C={src}", spelling])
    expect(f"-u {spelling}: status", r, rc=0)
    check(f"-u {spelling}: nothing newer, nothing taken", trov_names(arch) == ["d2/", "d2/x"], trov_names(arch))

# Directories are archived with a slash and named without one; -u walks
# into a directory it does not archive again.
d = os.path.join(src, "d")
os.mkdir(d)
write(os.path.join(d, "x"), SMALL)
write(os.path.join(d, "y"), SMALL)
for p in (os.path.join(d, "x"), os.path.join(d, "y"), d):
    os.utime(p, (T, T))
arch = os.path.join(tmp, "dir.tar")
write(arch, archive(member(b"d/", typeflag=b"5", mtime=T), member(b"d/x", SMALL, T), member(b"d/y", SMALL, T)))
os.utime(os.path.join(d, "y"), (T + 60, T + 60))
os.utime(d, (T, T))
r = run(["-u", "-debug", f"f={arch}", f"C={src}", "d"])
expect("-u directory: status", r, rc=0, out_has=["R d/\n", "R d/y\n"], err_has="bytes for update cache.\n")
check("-u directory: only the newer file", trov_names(arch) == ["d/", "d/x", "d/y", "d/y"], trov_names(arch))

# An append cut short (killed by the file size limit, or a full file
# system) leaves every old member readable by GNU tar.
if PEER:
    old_body = archive(member(b"a", SMALL), member(b"b", BIG))
    write(os.path.join(src, "huge"), os.urandom(3 * 1024 * 1024))
    arch = os.path.join(tmp, "cut.tar")
    write(arch, old_body)

    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (len(old_body) + 200 * 1024,) * 2)

    p = subprocess.run([TROV, "-r", f"f={arch}", f"C={src}", "huge"],
                       preexec_fn=limit, capture_output=True)
    check("killed mid-append: by the size limit", p.returncode == -signal.SIGXFSZ, p)
    check("killed mid-append: old bytes kept", read(arch)[:19 * 512] == old_body[:19 * 512])
    names = peer_names(arch)
    check("killed mid-append: GNU tar lists the old members", names[:2] == ["a", "b"], names)
    q = subprocess.run(["tar", "-xOf", arch, "b"], capture_output=True)
    check("killed mid-append: GNU tar reads old data", q.stdout == BIG, q.stderr)

    mnt = os.path.join(tmp, "mnt")
    os.mkdir(mnt)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt], capture_output=True).returncode:
        print("SKIP full file system: cannot mount a small tmpfs here")
    else:
        try:
            arch = os.path.join(mnt, "full.tar")
            write(arch, old_body)
            r = run(["-r", f"f={arch}", f"C={src}", "huge"])
            expect("full file system: fails", r, rc=28, err_has="No space left on device. Error writing")
            names = peer_names(arch)
            check("full file system: GNU tar lists the old members", names[:2] == ["a", "b"], names)
            q = subprocess.run(["tar", "-xOf", arch, "b"], capture_output=True)
            check("full file system: GNU tar reads old data", q.stdout == BIG, q.stderr)
        finally:
            subprocess.run(["umount", mnt])
finish()
