"""Archives that arrive in odd pieces: read from standard input or a named
pipe in pieces of 1, 511, 512, 513, 10239 and 10241 bytes, random sizes and
with pauses, whole or cut short, a listing, an extraction and a diff must
give what the same bytes give read from a file. A named pipe read without
-B must refuse pieces that split blocks instead of misreading them. Written
to a pipe whose reader takes odd pieces the archive is the one a file gets;
a reader that stops early fails the run."""
import os
import random
import shutil
import signal
import subprocess
import threading
import time
from trovtest import TROV, run, check, finish, tempdir, have
from treesnap import snapshot

tmp = tempdir()
tree = os.path.join(tmp, "tree")
os.makedirs(os.path.join(tree, "sub"))
rnd = random.Random(7)
for i, size in enumerate([0, 1, 511, 512, 513, 10239, 10241, 70000]):
    with open(os.path.join(tree, "sub" if i % 3 == 0 else "", f"f{i}"), "wb") as f:
        f.write(rnd.randbytes(size))
os.symlink("f1", os.path.join(tree, "link"))
for d, dirs, files in os.walk(tree):
    for n in dirs + files:
        # An access time ahead stays put when the tree is read (the default
        # format records it), so every archive of the tree is the same.
        os.utime(os.path.join(d, n), (time.time() + 864000, 1600000000), follow_symlinks=False)


def trov(args, cwd=None):
    return run(list(args), argv0="trov", cwd=cwd or tmp, env={"TZ": "UTC"})


def from_file(args, cwd=None):
    r = trov(args, cwd)
    return r.rc, r.out, r.err


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make(name, args):
    path = os.path.join(tmp, name)
    r = trov(["-c", f"f={path}", "-no-fifo", "-C", tmp, *args, "tree"])
    check(f"make {name}", r.rc == 0, repr(r))
    return path


archives = {f"b={b}": make(f"b{b}.tar", [f"b={b}"]) for b in (1, 7, 20, 128)}
if have("tar"):
    for b in (7, 128):
        path = os.path.join(tmp, f"gnu{b}.tar")
        subprocess.run(["tar", "-b", str(b), "-cf", path, "-C", tmp, "tree"], check=True)
        archives[f"GNU tar -b {b}"] = path
# cpio archives end anywhere: cut the padding after the trailer.
for fmt, align in (("odc", 1), ("asc", 4), ("bin", 2)):
    path = make(f"{fmt}.cpio", [f"H={fmt}"])
    body = read(path)
    end = body.rfind(b"TRAILER!!!") + 11
    with open(path, "wb") as f:
        f.write(body[: end + (-end) % align])
    archives[fmt] = path
packed = os.path.join(tmp, "b20.tgz")
with open(packed, "wb") as f:
    f.write(subprocess.run(["gzip", "-c", archives["b=20"]], capture_output=True, check=True).stdout)


def pieces(sizes, seed=1):
    """Sizes of the pieces to write: a number, random ones, or a first
    record and then either ("10240+513")."""
    if isinstance(sizes, str) and "+" in sizes:
        first, rest = sizes.split("+")
        yield int(first)
        yield from pieces(rest if rest == "random" else int(rest), seed)
        return
    if sizes == "random":
        r = random.Random(seed)
        while True:
            yield r.randint(1, 12000)
    while True:
        yield sizes


def feed(fd_or_path, data, sizes, pause=False):
    """Writes data in pieces from a thread; returns the thread."""
    def work():
        fd = os.open(fd_or_path, os.O_WRONLY) if isinstance(fd_or_path, str) else fd_or_path
        try:
            at = 0
            for i, n in enumerate(pieces(sizes)):
                if at >= len(data):
                    break
                os.write(fd, data[at:at + n])
                at += n
                if pause == "each" or (pause and i % 7 == 0):
                    time.sleep(0.001)
        except (BrokenPipeError, OSError):
            pass
        finally:
            os.close(fd)
    t = threading.Thread(target=work, daemon=True)
    t.start()
    return t


def in_pieces(args, data, sizes, how, pause=False, cwd=None):
    """trov reading data in pieces from standard input or a named pipe."""
    argv = ["trov"] + list(args)
    if how == "pipe":
        path = os.path.join(tmp, f"np{time.monotonic_ns()}")
        os.mkfifo(path)
        argv.append(f"f={path}")
        t = feed(path, data, sizes, pause)
        p = subprocess.run(argv, executable=TROV, capture_output=True, cwd=cwd or tmp, timeout=60,
                           env=dict(os.environ, TZ="UTC", LC_ALL="C"))
        # A reader that stopped early leaves the writer waiting for one.
        if t.is_alive():
            try:
                os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
            except OSError:
                pass
        t.join(5)
        os.unlink(path)
    else:
        r_fd, w_fd = os.pipe()
        p = subprocess.Popen(argv, executable=TROV, stdin=r_fd, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=cwd or tmp, env=dict(os.environ, TZ="UTC", LC_ALL="C"))
        os.close(r_fd)
        t = feed(w_fd, data, sizes, pause)
        out, err = p.communicate(timeout=60)
        t.join(5)
        p = subprocess.CompletedProcess(argv, p.returncode, out, err)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def outcome(op, args, run_it):
    """What an operation shows: status, output and, extracting, the tree."""
    where = os.path.join(tmp, "out")
    shutil.rmtree(where, ignore_errors=True)
    os.mkdir(where)
    rc, out, err = run_it([op, *args], where if op == "-x" else tmp)
    got = (rc, out, snapshot(where)[0] if op == "-x" else None)
    return got, err


OPERATIONS = [("-t", "-v"), ("-x",), ("-diff",)]
OPTIONS = [[], ["-B"], ["-no-fifo"], ["-no-fifo", "-B"], ["fs=1"], ["fs=7777"], ["fs=3m"], ["b=7"],
           ["bs=1m", "-B"], ["fs=7777", "-B"]]
PIECES = [(1, False), (511, False), (512, False), (513, True), (10239, False), (10241, False),
          ("random", False), ("random", True)]

# Every archive, every piece size; the operation and options go round so that
# each meets each. Named pipes need -B for the pieces to be put together.
refs = {}
turn = 0
for name, path in archives.items():
    data = read(path)
    extra = ["-z"] if path.endswith(".tgz") else []
    for sizes, pause in PIECES:
        turn += 1
        op = OPERATIONS[turn % len(OPERATIONS)]
        opts = OPTIONS[turn % len(OPTIONS)] + extra
        key = (name, op, tuple(opts))
        if key not in refs:
            refs[key] = outcome(op[0], [*op[1:], *opts], lambda a, cwd: from_file([*a, f"f={path}"], cwd))
        want, want_err = refs[key]
        check(f"{name} {op} {opts}: the file", want[0] == 0, want_err)
        for how in ("stdin", "pipe"):
            o = opts + (["-B"] if how == "pipe" and "-B" not in opts else [])
            got, err = outcome(op[0], [*op[1:], *o],
                               lambda a, cwd: in_pieces(a, data, sizes, how, pause, cwd))
            check(f"{name} {op} {o} {how} pieces {sizes}{' pausing' if pause else ''}", got == want,
                  f"{got[:2]!r} != {want[:2]!r}; {err[-300:]!r}")

# Cut short: inside a header, inside data, at a record boundary, inside and
# before the end blocks. Pieces give what the same bytes give in a file.
whole = read(archives["b=20"])
end = len(whole.rstrip(b"\0"))
end += (-end) % 512
cuts = {"inside a header": 512 + 100, "inside data": 5000, "at a record boundary": 10240,
        "before the end blocks": end, "inside the end blocks": end + 700}
cutfile = os.path.join(tmp, "cut.tar")
for label, at in cuts.items():
    with open(cutfile, "wb") as f:
        f.write(whole[:at])
    for i, (sizes, how) in enumerate([(513, "stdin"), ("random", "pipe"), (1, "stdin")]):
        opts = [["-B"], ["fs=7777", "-B"], ["-no-fifo", "-B"]][i]
        want = trov(["-t", "-v", *opts, f"f={cutfile}"])
        got = in_pieces(["-t", "-v", *opts], whole[:at], sizes, how)
        check(f"cut {label} {opts} {how} pieces {sizes}", got[:2] == (want.rc, want.out),
              f"{got[:2]!r} != {(want.rc, want.out)!r}; {got[2][-300:]!r}")

# A named pipe without -B: after a first whole record, pieces that split
# blocks are refused with the option named, and nothing is listed from
# misplaced bytes.
tar20 = read(archives["b=20"])
listing = trov(["-t", "-v", f"f={archives['b=20']}"]).out
for sizes, opts in [("10240+513", []), ("10240+513", ["-no-fifo"]), ("10240+511", ["fs=7777"]),
                   ("10240+random", []), ("10240+100", ["-no-fifo"])]:
    rc, out, err = in_pieces(["-t", "-v", *opts], tar20, sizes, "pipe", pause="each")
    label = f"named pipe without -B, pieces {sizes} {opts}"
    check(f"{label}: fails", rc not in (0, 254), f"rc={rc} {err[-300:]!r}")
    check(f"{label}: says to use -B", "-B" in err, err[-400:])
    check(f"{label}: lists only what it read right", listing.startswith(out), out[-300:])
# Whole blocks need no -B, cpio archives end where they end.
for name, sizes in (("b=20", 10240), ("b=7", 3584), ("asc", 10240)):
    want = trov(["-t", "-v", f"f={archives[name]}"])
    got = in_pieces(["-t", "-v"], read(archives[name]), sizes, "pipe", pause="each")
    check(f"named pipe without -B, {name} in pieces of {sizes}", got[:2] == (want.rc, want.out), got[2][-300:])


# Writing to a pipe: the reader takes odd pieces, or stops early.
def reader(sizes, limit, pieces_out):
    def work(fd):
        got = bytearray()
        for n in pieces(sizes, seed=3):
            if limit is not None and len(got) >= limit:
                break
            b = os.read(fd, n if limit is None else min(n, limit - len(got)))
            if not b:
                break
            got += b
        os.close(fd)
        pieces_out.append(bytes(got))
    return work


def write_through(args, sizes, limit=None, ignore_sigpipe=False):
    r_fd, w_fd = os.pipe()
    got = []
    t = threading.Thread(target=reader(sizes, limit, got), args=(r_fd,), daemon=True)
    t.start()
    before = signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)
    try:
        p = subprocess.run(["trov", "-c", *args, "-C", tmp, "tree"], executable=TROV, stdout=w_fd,
                           stderr=subprocess.PIPE, timeout=60, restore_signals=not ignore_sigpipe)
    finally:
        signal.signal(signal.SIGPIPE, before)
        os.close(w_fd)
    t.join(10)
    return p.returncode, p.stderr.decode("utf-8", "replace"), got[0] if got else b""


for b in (1, 7, 20, 128):
    on_file = read(archives[f"b={b}"])
    for opts, sizes in [(["-no-fifo"], 513), (["-fifo"], 1), (["fs=1"], "random"), (["fs=7777"], 10241)]:
        rc, err, got = write_through([f"b={b}", *opts], sizes)
        check(f"write b={b} {opts} to a reader of pieces {sizes}", rc == 0 and got == on_file,
              f"rc={rc} equal={got == on_file} {err[-300:]!r}")
    for opts, limit in [(["-no-fifo"], 0), (["-fifo"], 700), (["fs=1"], 10240), (["fs=3m"], 20000)]:
        for ignore in (False, True):
            rc, err, got = write_through([f"b={b}", *opts], 513, limit, ignore)
            label = f"write b={b} {opts}, reader stops after {limit}{', SIGPIPE ignored' if ignore else ''}"
            check(f"{label}: fails", rc != 0, f"rc={rc}")
            said = any(s in err for s in ("Broken pipe", "signal 13", "Sync pipe read error"))
            check(f"{label}: says so", said if ignore or opts != ["-no-fifo"]
                  else rc == 128 + signal.SIGPIPE or rc == -signal.SIGPIPE, f"rc={rc} {err[-300:]!r}")
finish()
