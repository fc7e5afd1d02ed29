"""Extraction of bad input and into bad places: an archive that ends inside
a member's data, a destination that cannot be written, and data that
cannot be written out."""
import os
import subprocess
from trovtest import run, expect, check, finish, tempdir, Result
from tarbytes import header, data, archive, BLOCK

tmp = tempdir()
root = os.geteuid() == 0
os.chmod(tmp, 0o755)  # the ordinary user below reads the archives


def member(name, payload=b"", typeflag=b"0", linkname=b"", size=None, mtime=1600000000):
    if size is None:
        size = len(payload) if typeflag == b"0" else 0
    return header(name, size=size, typeflag=typeflag, linkname=linkname, mtime=mtime) + data(payload)


def as_user(argv, cwd):
    """trov as an ordinary user: permissions do not bind root."""
    if not root:
        return run(argv, argv0="trov", cwd=cwd)
    trov = os.environ["TROV_BIN"]
    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", trov] + argv,
                       capture_output=True, cwd=cwd, env={**os.environ, "LC_ALL": "C"})
    return Result(p.returncode, p.stdout.decode(), p.stderr.decode().replace(trov, "trov"))


def outside_state(outside):
    return {n: (os.lstat(os.path.join(outside, n)).st_mtime_ns, open(os.path.join(outside, n), "rb").read())
            for n in sorted(os.listdir(outside))}


# --- The archive ends inside a member's data. ---
# The first member fills the first record up to the big member's header.
big = bytes(range(256)) * 400  # 102400 bytes
small = b"s" * (10240 - 3 * BLOCK)
whole = archive(member(b"small", small), member(b"big", big), member(b"after", b"never\n"), record=0)
start = 10240
for label, cut in [("within a block", start + 5000), ("at a block boundary", start + 10 * BLOCK),
                   ("at a record boundary", start + 10240), ("right after the header", start)]:
    base = os.path.join(tmp, label.replace(" ", "_"))
    dest = os.path.join(base, "dest")
    outside = os.path.join(base, "outside")
    os.makedirs(dest)
    os.makedirs(outside)
    with open(os.path.join(outside, "sentinel"), "wb") as f:
        f.write(b"sentinel\n")
    before = outside_state(outside)
    path = os.path.join(base, "cut.tar")
    with open(path, "wb") as f:
        f.write(whole[:cut])
    r = run(["-x", f"f={path}"], argv0="trov", cwd=dest)
    expect(f"truncated {label}", r, rc=255, err_has=["trov: Unexpected EOF on input.\n",
                                                      "trov: Cannot recover from error - exiting.\n",
                                                      "trov: Tar file too small (amount: "])
    check(f"truncated {label}: messages in order",
          r.err.find("Tar file too small") < r.err.find("Unexpected EOF") < r.err.find("Cannot recover"), r.err)
    check(f"truncated {label}: earlier member complete",
          open(os.path.join(dest, "small"), "rb").read() == small)
    st = os.stat(os.path.join(dest, "big"))
    check(f"truncated {label}: partial file dated 0", st.st_mtime == 0 and st.st_size < len(big), str(st))
    check(f"truncated {label}: partial content is a prefix",
          big.startswith(open(os.path.join(dest, "big"), "rb").read()))
    check(f"truncated {label}: nothing after", not os.path.exists(os.path.join(dest, "after")))
    check(f"truncated {label}: outside untouched", outside_state(outside) == before)

# --- A destination that cannot be written. ---
base = os.path.join(tmp, "readonly")
dest = os.path.join(base, "dest")
os.makedirs(dest)
path = os.path.join(base, "a.tar")
with open(path, "wb") as f:
    f.write(archive(member(b"f", b"data\n"), member(b"l", typeflag=b"2", linkname=b"f"),
                    member(b"h", typeflag=b"1", linkname=b"f"), member(b"p", typeflag=b"6"),
                    member(b"d/", typeflag=b"5"), member(b"n/x", b"deeper\n")))
os.chmod(path, 0o644)
os.chmod(dest, 0o555)
r = as_user(["-x", f"f={path}"], dest)
expect("read-only destination", r, rc=254, err_has=[
    "trov: Permission denied. Cannot create 'f'.\n",
    "trov: Permission denied. Cannot create symbolic link 'l' to 'f'.\n",
    "trov: No such file or directory. Cannot link 'h' to 'f'.\n",
    "trov: Permission denied. Cannot make fifo 'p'.\n",
    "trov: Permission denied. Cannot make dir 'd/'.\n",
    "trov: Permission denied. Cannot create 'n/x'.\n",
    "trov: Cannot: stat 0, open 6, read/write 0. Size changed 0.\n",
    "trov: Processed all possible files, despite earlier errors.\n"])
check("read-only destination: unchanged", os.listdir(dest) == [])
os.chmod(dest, 0o755)

# A read-only directory inside the archive still receives its members
# (it stays writable until its final mode is applied at the end).
base = os.path.join(tmp, "readonly member")
dest = os.path.join(base, "dest")
os.makedirs(dest)
if root:
    os.chown(dest, 65534, 65534)
path = os.path.join(base, "a.tar")
with open(path, "wb") as f:
    f.write(archive(header(b"ro/", typeflag=b"5", mode=0o555), member(b"ro/inside", b"in\n"),
                    header(b"other/", typeflag=b"5", mode=0o755), member(b"other/x", b"x\n")))
os.chmod(path, 0o644)
r = as_user(["-x", f"f={path}", "-p"], dest)
expect("read-only directory member", r, rc=0)
check("read-only directory member: filled", open(os.path.join(dest, "ro/inside"), "rb").read() == b"in\n")
check("read-only directory member: final mode", os.stat(os.path.join(dest, "ro")).st_mode & 0o7777 == 0o555,
      oct(os.stat(os.path.join(dest, "ro")).st_mode))
os.chmod(os.path.join(dest, "ro"), 0o755)

# --- Data that cannot be written out. ---
if os.path.exists("/dev/full"):
    base = os.path.join(tmp, "full")
    os.makedirs(base)
    path = os.path.join(base, "a.tar")
    with open(path, "wb") as f:
        f.write(archive(member(b"f", b"x" * 5000), member(b"g", b"y" * 100)))
    with open("/dev/full", "wb") as full:
        p = subprocess.run([os.environ["TROV_BIN"], "-x", "-to-stdout", f"f={path}"], stdout=full,
                           stderr=subprocess.PIPE, cwd=base)
    err = p.stderr.decode().replace(os.environ["TROV_BIN"], "trov")
    expect("write error", Result(p.returncode, "", err), rc=254, err_has=[
        "trov: No space left on device. Error writing 'f'.\n", "trov: No space left on device. Error writing 'g'.\n",
        "trov: Cannot: stat 0, open 0, read/write 2. Size changed 0.\n"])

# --- Directories that carry data: the name list of an incremental dump
# (GNU tar -g). The data makes nothing and the members after it are
# extracted, whether the directory is new or not.
listing = b"Yf\0Nold\0" + b"D" + b"sub" * 200 + b"\0\0"
for label, typeflag, existing in [("dump directory", b"D", False), ("dump directory, existing", b"D", True)]:
    dest = os.path.join(tmp, "dirdata-" + label.replace(" ", "-").replace(",", ""))
    os.makedirs(os.path.join(dest, "d") if existing else dest)
    magic = b"ustar  \0"
    blob = archive(header(b"d/", size=len(listing), typeflag=typeflag, magic=magic) + data(listing),
                   header(b"d/f", size=6, magic=magic) + data(b"after\n"))
    path = dest + ".tar"
    with open(path, "wb") as f:
        f.write(blob)
    r = run(["-x", "-U", f"f={path}"], argv0="trov", cwd=dest)
    expect(f"{label}: extracted", r, rc=0)
    check(f"{label}: the member after it", os.path.isfile(os.path.join(dest, "d/f")) and
          open(os.path.join(dest, "d/f"), "rb").read() == b"after\n", sorted(os.listdir(dest)))
    check(f"{label}: its data made nothing", os.listdir(os.path.join(dest, "d")) == ["f"],
          os.listdir(os.path.join(dest, "d")))

# --- A type letter no format gives a meaning (GNU magic: vendor letters):
# the member's data is its content, as a plain file, and the member after
# it is read where it starts.
for letter in (b"A", b"X", b"Z"):
    dest = os.path.join(tmp, "unknown-" + letter.decode())
    os.makedirs(dest)
    magic = b"ustar  \0"
    path = dest + ".tar"
    with open(path, "wb") as f:
        f.write(archive(header(b"odd", size=5, typeflag=letter, magic=magic) + data(b"hello"),
                        header(b"after", size=6, magic=magic) + data(b"after\n")))
    r = run(["-x", f"f={path}"], argv0="trov", cwd=dest)
    got = {n: open(os.path.join(dest, n), "rb").read() for n in sorted(os.listdir(dest))}
    check(f"unknown type '{letter.decode()}': a plain file with its data, and the next member",
          r.rc == 0 and got == {"after": b"after\n", "odd": b"hello"}, f"{got} {r}")

finish()
