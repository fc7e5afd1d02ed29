"""-r and -u onto archives of every appendable format, as trov, GNU tar,
bsdtar, GNU cpio and pax write them, with records of 1 to 128 blocks and
with their ends cut, padded or followed by garbage: afterwards every peer
that reads the format lists and extracts old and new members exactly.
Archives that cannot be appended to are refused with the archive left as
it was."""
import bz2
import gzip
import lzma
import os
import shutil
import subprocess
import sys

from trovtest import TROV, check, expect, finish, have, run, tempdir

if not all(have(p) for p in ("tar", "bsdtar", "cpio", "pax")):
    print("GNU tar, bsdtar, GNU cpio or pax missing")
    sys.exit(1)

tmp = tempdir()
ENV = {"TZ": "UTC", "LC_ALL": "C"}
T = 1500000000
LONG = "d" * 80 + "/" + "f" * 60  # prefix and name in ustar, an extended name elsewhere
SHORT = "d/f"                     # for formats of 100-byte names
BIG = "big"                       # spans records of every size but the largest
FILES = {"o1": (b"old one\n" * 30, T), BIG: (bytes(i * 7 % 251 for i in range(70000)), T)}


def put(root, name, body, mtime):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(body)
    os.utime(path, (mtime, mtime))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, body):
    with open(path, "wb") as f:
        f.write(body)


def trov_make(h):
    # An exustar header does not fit a record of one block.
    return lambda arch, bf, names: [TROV, "-c", "-silent", f"H={h}", f"b={max(bf, 3) if h == 'exustar' else bf}",
                                    f"f={arch}"] + names


def gtar_make(fmt):
    return lambda arch, bf, names: ["tar", f"--format={fmt}", "-b", str(bf), "-cf", arch] + names


def bsd_make(fmt):
    return lambda arch, bf, names: ["bsdtar", f"--format={fmt}", "-b", str(bf), "-cf", arch] + names


def cpio_make(fmt):
    return lambda arch, bf, names: ("stdin", ["cpio", "-o", "--quiet", "-H", fmt, "-C", str(bf * 512), "-O", arch])


def pax_make(fmt):
    # pax takes records of at most 32256 bytes
    return lambda arch, bf, names: ["pax", "-w", "-x", fmt, "-b", str(min(bf, 63) * 512), "-f", arch] + names


# (label, family, maker, names of 100 bytes at most)
PRODUCERS = [
    ("trov ustar", "tar", trov_make("ustar"), False),
    ("trov xustar", "tar", trov_make("xustar"), False),
    ("trov exustar", "tar", trov_make("exustar"), False),
    ("trov pax", "tar", trov_make("pax"), False),
    ("trov gnutar", "tar", trov_make("gnutar"), False),
    ("trov suntar", "tar", trov_make("suntar"), False),
    ("trov v7tar", "tar", trov_make("v7tar"), True),
    ("trov tar", "tar", trov_make("tar"), True),
    ("trov bin", "cpio", trov_make("bin"), False),
    ("trov odc", "cpio", trov_make("odc"), False),
    ("trov asc", "cpio", trov_make("asc"), False),
    ("trov crc", "cpio", trov_make("crc"), False),
    ("GNU tar ustar", "tar", gtar_make("ustar"), False),
    ("GNU tar gnu", "tar", gtar_make("gnu"), False),
    ("GNU tar oldgnu", "tar", gtar_make("oldgnu"), False),
    ("GNU tar posix", "tar", gtar_make("posix"), False),
    ("GNU tar v7", "tar", gtar_make("v7"), True),
    ("bsdtar ustar", "tar", bsd_make("ustar"), False),
    ("bsdtar pax", "tar", bsd_make("pax"), False),
    ("bsdtar odc", "cpio", bsd_make("odc"), False),
    ("bsdtar newc", "cpio", bsd_make("newc"), False),
    ("GNU cpio bin", "cpio", cpio_make("bin"), False),
    ("GNU cpio odc", "cpio", cpio_make("odc"), False),
    ("GNU cpio newc", "cpio", cpio_make("newc"), False),
    ("GNU cpio crc", "cpio", cpio_make("crc"), False),
    ("GNU cpio ustar", "tar", cpio_make("ustar"), False),
    ("pax ustar", "tar", pax_make("ustar"), False),
    ("pax tar", "tar", pax_make("tar"), True),
    ("pax cpio", "cpio", pax_make("cpio"), False),
    ("pax sv4cpio", "cpio", pax_make("sv4cpio"), False),
    ("pax sv4crc", "cpio", pax_make("sv4crc"), False),
    ("pax bcpio", "cpio", pax_make("bcpio"), False),
]
BLOCKINGS = [1, 7, 20, 128]


def tar_size(h):
    if h[124] & 0x80:
        return int.from_bytes(h[125:136], "big")
    field = h[124:136].split(b"\0")[0].strip()
    return int(field or b"0", 8)


def tar_data_end(blob):
    """Where the first end block is (or would be)."""
    pos = 0
    while pos + 512 <= len(blob) and blob[pos:pos + 512] != b"\0" * 512:
        pos += 512 + -(-tar_size(blob[pos:pos + 512]) // 512) * 512
    return pos


def cpio_kind(blob):
    return blob[:6] if blob[:6] in (b"070701", b"070702", b"070707") else b"bin"


# header size and alignment
CPIO_LAYOUT = {b"070701": (110, 4), b"070702": (110, 4), b"070707": (76, 1), b"bin": (26, 2)}


def cpio_trailer_at(blob):
    return blob.rindex(b"TRAILER!!!\0") - CPIO_LAYOUT[cpio_kind(blob)][0]


def cpio_trailer_end(blob):
    at = blob.rindex(b"TRAILER!!!\0") + 11
    return at + (-at) % CPIO_LAYOUT[cpio_kind(blob)][1]


# How the end of the written archive is changed before appending.
def as_written(blob, family):
    return blob


def no_end_blocks(blob, family):
    return blob[:tar_data_end(blob)]


def one_end_block(blob, family):
    return blob[:tar_data_end(blob) + 512]


def short_last_record(blob, family):
    return blob[:tar_data_end(blob) + 1024] if family == "tar" else blob[:cpio_trailer_end(blob)]


def trailing_garbage(blob, family):
    return blob + b"garbage!" * 100


ENDINGS = {"tar": [as_written, no_end_blocks, one_end_block, short_last_record, trailing_garbage],
           "cpio": [as_written, short_last_record, trailing_garbage]}
# Mode, FIFO option, blocking factor given to the append (None: default).
APPENDS = [("-r", "-fifo", None), ("-u", "-no-fifo", None), ("-u", "-fifo", "same"), ("-r", "-no-fifo", "same")]


def readers(family):
    if family == "tar":
        return [("GNU tar", lambda a: (["tar", "-tf", a], None), lambda a: (["tar", "-xf", a], None)),
                ("bsdtar", lambda a: (["bsdtar", "-tf", a], None), lambda a: (["bsdtar", "-xf", a], None)),
                ("trov", lambda a: ([TROV, "-t", f"f={a}"], None), lambda a: ([TROV, "-x", f"f={a}"], None))]
    return [("GNU cpio", lambda a: (["cpio", "-it", "--quiet"], a), lambda a: (["cpio", "-idmu", "--quiet"], a)),
            ("bsdtar", lambda a: (["bsdtar", "-tf", a], None), lambda a: (["bsdtar", "-xf", a], None)),
            ("trov", lambda a: ([TROV, "-t", f"f={a}"], None), lambda a: ([TROV, "-x", f"f={a}"], None))]


def run_peer(argv, stdin_path, cwd):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        return subprocess.run(argv, cwd=cwd, stdin=stdin, capture_output=True, env={**os.environ, **ENV})
    finally:
        if stdin_path:
            stdin.close()


def tree(root, names):
    out = {}
    for n in names:
        p = os.path.join(root, n)
        out[n] = (read(p), int(os.stat(p).st_mtime)) if os.path.isfile(p) else None
    return out


def produce(maker, arch, bf, names, src):
    argv = maker(arch, bf, names)
    if argv[0] == "stdin":
        p = subprocess.run(argv[1], cwd=src, input="\n".join(names).encode() + b"\n", capture_output=True)
    else:
        p = subprocess.run(argv, cwd=src, capture_output=True)
    return p


case = 0
for index, (label, family, maker, short_names) in enumerate(PRODUCERS):
    named = SHORT if short_names else LONG
    src = os.path.join(tmp, "src-" + label.replace(" ", "_"))
    for name, (body, mtime) in FILES.items():
        put(src, name, body, mtime)
    put(src, named, b"named\n" * 40, T)
    # Every blocking factor as written, each change of the end with two.
    combos = [(bf, as_written) for bf in BLOCKINGS]
    combos += [(BLOCKINGS[(i + index + k) % 4], e) for i, e in enumerate(ENDINGS[family][1:]) for k in (0, 2)]
    for bf, ending in combos:
        if True:
            case += 1
            mode, fifo, blocking = APPENDS[case % len(APPENDS)]
            # The last old member alternates between the long name and the big one.
            old = ["o1", named, BIG] if case % 2 else ["o1", BIG, named]
            what = f"{label} b={bf} {ending.__name__} {mode} {fifo}{' b=' + str(bf) if blocking else ''}"
            arch = os.path.join(tmp, "a")
            for n in ("o1", "n1"):
                put(src, n, b"old one\n" * 30, T)
            if os.path.exists(os.path.join(src, "n1")):
                os.remove(os.path.join(src, "n1"))
            p = produce(maker, arch, bf, old, src)
            if p.returncode != 0:
                check(f"{what}: produced", False, p.stderr[-300:])
                continue
            write(arch, ending(read(arch), family))
            before = read(arch)
            put(src, "o1", b"new one\n" * 50, T + 100)
            put(src, "n1", b"brand new\n" * 20, T + 100)
            names = old + ["n1"] if mode == "-u" else ["o1", "n1"]
            r = run([mode, fifo, f"f={arch}"] + ([f"b={bf}"] if blocking else []) + names, cwd=src, env=ENV)
            expect(f"{what}: appended", r, rc=0)
            after = read(arch)
            keep = tar_data_end(before) if family == "tar" else cpio_trailer_at(before)
            check(f"{what}: old members kept", after[:keep] == before[:keep])
            want_names = old + ["o1", "n1"]
            want = tree(src, [named, BIG, "o1", "n1"])
            for who, lister, extractor in readers(family):
                argv, stdin = lister(arch)
                p = run_peer(argv, stdin, src)
                listed = [n.decode().split(" -> ")[0] for n in p.stdout.split(b"\n") if n]
                check(f"{what}: {who} lists old then new", p.returncode == 0 and listed == want_names,
                      f"{listed} {p.stderr[-300:]}")
                dest = os.path.join(tmp, "x")
                os.makedirs(dest)
                argv, stdin = extractor(arch)
                p = run_peer(argv, stdin, dest)
                got = tree(dest, [named, BIG, "o1", "n1"])
                check(f"{what}: {who} extracts the newest of each", p.returncode == 0 and got == want,
                      f"{[n for n in want if got[n] != want[n]]} {p.stderr[-300:]}")
                shutil.rmtree(dest)
            os.remove(arch)

# Refused, not a byte changed: compressed archives (named or found), and
# archives on a pipe, which cannot be written where they were read.
ref = os.path.join(tmp, "ref")
for name, (body, mtime) in FILES.items():
    put(ref, name, body, mtime)
subprocess.run([TROV, "-c", "-silent", "f=r.tar", "o1", BIG], cwd=ref, check=True)
subprocess.run([TROV, "-c", "-silent", "H=crc", "f=r.cpio", "o1", BIG], cwd=ref, check=True)
COMPRESSED = [
    ("bzip2 tar", "r.tar", bz2.compress, [], "Archive is 'bzip2' compressed, try to use the -bz option.\n"),
    ("bzip2 tar, -bz", "r.tar", bz2.compress, ["-bz"], "Cannot update compressed archives.\n"),
    ("xz tar", "r.tar", lzma.compress, [], "Archive is 'xz' compressed, try to use the compress-program=xz option.\n"),
    ("xz tar, compress-program=xz", "r.tar", lzma.compress, ["compress-program=xz"],
     "Cannot update compressed archives.\n"),
    ("gzip cpio", "r.cpio", gzip.compress, [], "Archive is 'gzip' compressed, try to use the -z option.\n"),
    ("gzip cpio, -z", "r.cpio", gzip.compress, ["-z"], "Cannot update compressed archives.\n"),
]
for label, plain, squeeze, opts, message in COMPRESSED:
    for mode, fifo in (("-r", "-fifo"), ("-u", "-no-fifo")):
        arch = os.path.join(ref, "c")
        write(arch, squeeze(read(os.path.join(ref, plain))))
        before = read(arch)
        r = run([mode, fifo, "f=c", "o1"] + opts, cwd=ref)
        expect(f"{label} {mode}: refused", r, rc=255, err_has=message)
        check(f"{label} {mode}: unchanged", read(arch) == before)
for plain in ("r.tar", "r.cpio"):
    for mode, fifo in (("-r", "-no-fifo"), ("-u", "-fifo")):
        r = run([mode, fifo, "f=/dev/stdin", "o1"], cwd=ref, stdin=read(os.path.join(ref, plain)), timeout=20)
        expect(f"{plain} on a pipe {mode}: refused", r, rc=29, err_has="Illegal seek. Cannot backspace medium.\n")

finish()
