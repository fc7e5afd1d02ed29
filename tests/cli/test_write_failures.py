"""Writes that fail: the archive written to a device that refuses every
write and to a file system that fills up, while creating, appending and
updating, with and without the FIFO, and compressed; extraction into a file
system without room or inodes left; output to a closed standard output or
a pipe whose reader is gone; archive operands that are no archive files.
The run fails and says so. An append or update that fails leaves the
archive as it was, where GNU tar and bsdtar leave it cut short."""
import os
import signal
import socket
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir, have, Result

tmp = tempdir()
os.chmod(tmp, 0o755)
ROOT = os.geteuid() == 0
ENV = dict(os.environ, LC_ALL="C", TROV_DEFAULTS_FILE=os.path.join(tmp, "no-defaults"))
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("gtar", "tpax", "tcpio", "trov"):
    os.symlink(TROV, os.path.join(links, name))

src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
BIG = os.urandom(400_000)
SMALL = b"small\n" * 100
with open(os.path.join(src, "big"), "wb") as f:
    f.write(BIG)
with open(os.path.join(src, "small"), "wb") as f:
    f.write(SMALL)


def trov(args, prog="trov", cwd=None, stdin=None, stdout=None, **kw):
    feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin if stdin is not None else subprocess.DEVNULL}
    p = subprocess.run([os.path.join(links, prog)] + list(args), cwd=cwd or src, env=ENV, **feed,
                       stdout=stdout if stdout is not None else subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60, **kw)
    out = p.stdout.decode("utf-8", "replace") if p.stdout is not None else ""
    return Result(p.returncode, out, p.stderr.decode("utf-8", "replace").replace(links + "/", ""))


def read(path):
    with open(path, "rb") as f:
        return f.read()


# ---- the archive on a device that takes nothing --------------------------
FULL = "No space left on device. Error writing '/dev/full'.\n"
for opts, said in [([], FULL), (["-fifo"], FULL), (["-no-fifo"], FULL),
                   (["-z"], "Compress program 'gzip' exited with status 1.\n"),
                   (["compress-program=xz"], "Compress program 'xz' exited with status 1.\n"),
                   (["compress-program=zstd"], "Compress program 'zstd' exited with status ")]:
    r = trov(["-c", *opts, "f=/dev/full", "."])
    check(f"/dev/full {opts}: fails", r.rc not in (0, 254) and r.rc > 0, repr(r))
    check(f"/dev/full {opts}: says so", said in r.err, r.err[-300:])
for prog, args in [("gtar", ["-cf", "/dev/full", "."]), ("tpax", ["-w", "-f", "/dev/full", "."]),
                   ("tcpio", ["-o", "-O", "/dev/full"])]:
    r = trov(args, prog=prog, stdin=b"big\nsmall\n" if prog == "tcpio" else None)
    expect(f"/dev/full by {prog}", r, rc=28, err_has="No space left on device. Error writing '/dev/full'.\n")


# ---- a file system that fills up -----------------------------------------
mnt = os.path.join(tmp, "mnt")
os.mkdir(mnt)


def mount(options):
    return subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", mnt], capture_output=True).returncode == 0


def clear():
    for n in os.listdir(mnt):
        p = os.path.join(mnt, n)
        subprocess.run(["rm", "-rf", p])


def listing(path, opts=()):
    r = trov(["-t", *opts, f"f={path}"])
    return r.rc, r.out.split()


APPENDS = [
    ("-r", "ustar", lambda a: (["-r", f"f={a}", "big"], "trov", None)),
    ("-u", "pax", lambda a: (["-u", f"f={a}", "big"], "trov", None)),
    ("-r -no-fifo", "gnutar", lambda a: (["-r", "-no-fifo", f"f={a}", "big"], "trov", None)),
    ("-r b=1", "exustar", lambda a: (["-r", "b=1", f"f={a}", "big"], "trov", None)),
    ("-r odc", "odc", lambda a: (["-r", f"f={a}", "big"], "trov", None)),
    ("-u asc", "asc", lambda a: (["-u", f"f={a}", "big"], "trov", None)),
    ("-r crc", "crc", lambda a: (["-r", f"f={a}", "big"], "trov", None)),
    ("-r bin", "bin", lambda a: (["-r", f"f={a}", "big"], "trov", None)),
    ("gtar -r", "ustar", lambda a: (["-rf", a, "big"], "gtar", None)),
    ("gtar -u", "ustar", lambda a: (["-uf", a, "big"], "gtar", None)),
    ("tpax -w -a", "ustar", lambda a: (["-w", "-a", "-f", a, "big"], "tpax", None)),
    ("tcpio -oA", "odc", lambda a: (["-oA", "-H", "odc", "-O", a], "tcpio", b"big\n")),
]

if not ROOT:
    print("SKIP full file system: not root")
elif not mount("size=256k"):
    print("SKIP full file system: cannot mount a small tmpfs here")
else:
    try:
        # Creating: the run fails and names the archive.
        for opts in ([], ["-fifo"], ["-no-fifo"], ["b=1"], ["-z"], ["compress-program=zstd"]):
            clear()
            arch = os.path.join(mnt, "new.tar")
            r = trov(["-c", *opts, f"f={arch}", "."])
            check(f"create on a full disk {opts}: fails", r.rc not in (0, 254) and r.rc > 0, repr(r))
            said = ("No space left on device. Error writing" in r.err or "exited with status" in r.err)
            check(f"create on a full disk {opts}: says so", said, r.err[-300:])

        # Appending and updating: the old archive comes back byte for byte.
        for label, fmt, how in APPENDS:
            clear()
            arch = os.path.join(mnt, "old.ar")
            made = trov(["-c", f"H={fmt}", f"f={arch}", "small", "d"])
            old = read(arch)
            before = listing(arch)
            args, prog, stdin = how(arch)
            r = trov(args, prog=prog, stdin=stdin)
            expect(f"{label} on a full disk", r, rc=28,
                   err_has=[f"No space left on device. Error writing '{arch}'.\n",
                            f"Archive '{arch}' left as it was before.\n"])
            check(f"{label} on a full disk: made first", made.rc == 0 and before[0] == 0, repr(made))
            check(f"{label} on a full disk: the archive as it was", read(arch) == old,
                  f"{len(read(arch))} != {len(old)}")
            check(f"{label} on a full disk: reads as before", listing(arch) == before, repr(listing(arch)))
            if fmt in ("ustar", "pax", "gnutar"):
                peer = subprocess.run(["tar", "-tf", arch], capture_output=True)
                check(f"{label} on a full disk: GNU tar reads it", peer.returncode == 0 and
                      peer.stdout.split() == [b"small", b"d/"], peer)

        # What the peers leave after the same failure: the archive cut short.
        for peer in (["tar", "-rf"], ["bsdtar", "-rf"]):
            if not have(peer[0]):
                continue
            clear()
            arch = os.path.join(mnt, "peer.tar")
            trov(["-c", "H=ustar", f"f={arch}", "small"])
            p = subprocess.run(peer + [arch, "big"], cwd=src, capture_output=True)
            q = subprocess.run(["tar", "-tf", arch], capture_output=True)
            check(f"{peer[0]} -r on a full disk: fails and leaves an archive cut short",
                  p.returncode != 0 and q.returncode != 0, (p.returncode, q.returncode))
    finally:
        subprocess.run(["umount", mnt])


# ---- extraction into a file system without room or inodes ----------------
tree = os.path.join(tmp, "tree")
LONG = "long_" * 30
os.makedirs(os.path.join(tree, "d1", LONG))
with open(os.path.join(tree, "d1", "big"), "wb") as f:
    f.write(BIG[:150_000])
with open(os.path.join(tree, "d1", LONG, LONG), "wb") as f:
    f.write(b"deep\n" * 50)
os.symlink(f"d1/{LONG}/{LONG}", os.path.join(tree, "s_" + LONG))
os.link(os.path.join(tree, "d1", "big"), os.path.join(tree, "h_" + LONG))
with open(os.path.join(tree, "sparse"), "wb") as f:
    f.truncate(3_000_000)
    f.seek(1_000_000)
    f.write(BIG[:120_000])
for i in range(25):
    os.makedirs(os.path.join(tree, f"dir{i}"))
    with open(os.path.join(tree, f"dir{i}", "f"), "wb") as f:
        f.write(b"%d\n" % i * 1000)
xattrs = True
try:
    os.setxattr(os.path.join(tree, "d1", "big"), "user.note", b"v" * 3000)
except OSError:
    xattrs = False
LINKED = ["d1/big", "h_" + LONG]
CONTENT = {}
for d, dirs, files in os.walk(tree):
    for n in files:
        p = os.path.join(d, n)
        if not os.path.islink(p):
            CONTENT[os.path.relpath(p, tree)] = read(p)
extract_archives = []
for fmt in ("exustar", "pax", "gnutar"):
    path = os.path.join(tmp, f"x-{fmt}.tar")
    opts = ["-xattr"] if fmt == "exustar" and xattrs else []
    check(f"{fmt} made", trov(["-c", f"H={fmt}", "-sparse", *opts, f"f={path}", "."], cwd=tree).rc == 0)
    extract_archives.append((fmt, path, opts))
if have("tar"):
    path = os.path.join(tmp, "x-gnu.tar")
    subprocess.run(["tar", "--format=gnu", "-S", "-cf", path, "."], cwd=tree, check=True)
    extract_archives.append(("GNU tar", path, []))


def dest_state(label, dest, r):
    """Every file there is complete or dated at the epoch, and every one
    that is neither complete nor there was named."""
    for rel, want in CONTENT.items():
        p = os.path.join(dest, rel)
        if not os.path.lexists(p):
            continue
        got = read(p)
        if got != want:
            check(f"{label}: {rel[:24]} cut short, not dated as complete", os.stat(p).st_mtime == 0,
                  f"{len(got)} of {len(want)}, mtime {os.stat(p).st_mtime}")
            # Linked names share one file, written under the name that carries the data.
            names = LINKED if rel in LINKED else [rel]
            check(f"{label}: {rel[:24]} cut short, named", any(n[:60] in r.err for n in names), r.err[-300:])


if not ROOT:
    print("SKIP extraction into a full file system: not root")
else:
    for options in ("size=128k", "size=300k", "size=2m,nr_inodes=24"):
        for fmt, path, opts in extract_archives:
            if not mount(options):
                print("SKIP extraction into a full file system: cannot mount a small tmpfs here")
                break
            try:
                for fifo in ([], ["-no-fifo"]):
                    clear()
                    label = f"extract {fmt} into tmpfs {options} {fifo}"
                    r = trov(["-x", *fifo, *opts, "-no-fsync", f"f={path}"], cwd=mnt)
                    expect(label, r, rc=254, err_has="Processed all possible files, despite earlier errors.\n")
                    check(f"{label}: says why", "No space left on device" in r.err, r.err[-400:])
                    check(f"{label}: counted", "read/write 0" not in r.err or "open 0" not in r.err, r.err[-400:])
                    dest_state(label, mnt, r)
            finally:
                subprocess.run(["umount", mnt])


# ---- standard output closed, or a reader that is gone --------------------
arch = os.path.join(tmp, "out.tar")
check("archive for output made", trov(["-c", f"f={arch}", "."], cwd=tree).rc == 0)
OUTPUTS = [("-t", ["-t"]), ("-t -v", ["-t", "-v"]), ("-to-stdout", ["-x", "-to-stdout"]),
           ("gtar -tv", None), ("gtar -xO", None)]
for label, args in OUTPUTS:
    for fifo in ([], ["-fifo"], ["-no-fifo"]):
        if args is None:
            prog, argv = "gtar", (["-tvf", arch] if "t" in label else ["-xOf", arch])
            argv = (["--no-fifo"] if fifo == ["-no-fifo"] else []) + argv
        else:
            prog, argv = "trov", args + fifo + [f"f={arch}"]
        # Closed: every write fails with EBADF.
        r = trov(argv, prog=prog, stdout=subprocess.DEVNULL, pass_fds=(), close_fds=True,
                 preexec_fn=lambda: os.close(1))
        check(f"{label} {fifo} to a closed standard output: fails", r.rc == 254, repr(r))
        check(f"{label} {fifo} to a closed standard output: says so", "Bad file descriptor. Error writing" in r.err,
              r.err[-300:])
        for ignore in (False, True):
            rd, wr = os.pipe()
            os.close(rd)
            old = signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore else signal.SIG_DFL)
            try:
                r = trov(argv, prog=prog, stdout=wr, restore_signals=not ignore)
            finally:
                signal.signal(signal.SIGPIPE, old)
                os.close(wr)
            how = "ignored" if ignore else "default"
            if ignore:
                expect(f"{label} {fifo} to a pipe without reader, SIGPIPE {how}", r, rc=254,
                       err_has="Broken pipe. Error writing")
            else:
                check(f"{label} {fifo} to a pipe without reader, SIGPIPE {how}: ended by it",
                      r.rc == -signal.SIGPIPE, repr(r))


# ---- archive operands that are no archive files --------------------------
odd = os.path.join(tmp, "odd")
os.mkdir(odd)
os.mkdir(os.path.join(odd, "adir"))
sock_path = os.path.join(odd, "sock")
sock = socket.socket(socket.AF_UNIX)
sock.bind(sock_path)
open(os.path.join(odd, "empty"), "wb").close()
ro = os.path.join(odd, "ro.tar")
subprocess.run([TROV, "-c", f"f={ro}", "small"], cwd=src, capture_output=True, check=True)
os.chmod(ro, 0o444)
unreadable = os.path.join(odd, "unreadable.tar")
subprocess.run([TROV, "-c", f"f={unreadable}", "small"], cwd=src, capture_output=True, check=True)
os.chmod(unreadable, 0o200)
EMPTY = "Hard EOF on input, first EOF block is missing at -1.\n"
OPERANDS = [
    ("a directory", "adir", ["-t"], 21, "Is a directory. Error reading '{a}'.\n"),
    ("a directory", "adir", ["-x"], 21, "Is a directory. Error reading '{a}'.\n"),
    ("a directory", "adir", ["-diff"], 21, "Is a directory. Error reading '{a}'.\n"),
    ("a directory", "adir", ["-r", "small"], 21, "Is a directory. Cannot open '{a}'.\n"),
    ("a directory", "adir", ["-c", "small"], 21, "Is a directory. Cannot open '{a}'.\n"),
    ("a socket", "sock", ["-t"], 6, "No such device or address. Cannot open '{a}'.\n"),
    ("a socket", "sock", ["-u", "small"], 6, "No such device or address. Cannot open '{a}'.\n"),
    ("a socket", "sock", ["-c", "small"], 6, "No such device or address. Cannot open '{a}'.\n"),
    ("an empty file", "empty", ["-t"], 0, EMPTY),
    ("an empty file", "empty", ["-x"], 0, EMPTY),
    ("/dev/null", "/dev/null", ["-t"], 0, EMPTY),
    ("/dev/null", "/dev/null", ["-diff"], 0, EMPTY),
]
for label, name, args, rc, said in OPERANDS:
    a = os.path.join(odd, name)
    r = trov(args[:1] + [f"f={a}"] + args[1:], cwd=src if args[0] != "-x" else tempdir())
    expect(f"archive is {label}: {args[0]}", r, rc=rc, err_has="trov: " + said.format(a=a))
    if rc:
        check(f"archive is {label}: {args[0]}: no statistics of a success", "Processed all" not in r.err, r.err)
# Appending to an empty file makes it an archive.
r = trov(["-r", f"f={os.path.join(odd, 'empty')}", "small"])
check("append to an empty file", r.rc == 0 and listing(os.path.join(odd, "empty"))[1] == ["small"], repr(r))

# As an ordinary user: unreadable and read-only archives are refused and kept.
if ROOT:
    for label, path, args in [("unreadable", unreadable, ["-t"]), ("read-only", ro, ["-r", "small"]),
                              ("read-only", ro, ["-u", "small"]), ("unreadable", unreadable, ["-r", "small"])]:
        before = read(path)
        p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TROV, args[0],
                            f"f={path}"] + args[1:], cwd=src, capture_output=True, env=ENV)
        err = p.stderr.decode().replace(TROV, "trov")
        expect(f"{label} archive {args[0]} as a user", Result(p.returncode, "", err), rc=13,
               err_has=f"trov: Permission denied. Cannot open '{path}'.\n")
        check(f"{label} archive {args[0]} as a user: kept", read(path) == before)
sock.close()
finish()
