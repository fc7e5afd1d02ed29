"""The FIFO through the program: archives made and read through rings of one
or two records must equal the ones made without the FIFO, byte for byte;
-fifostats reports; and a killed partner ends the run with an error, in
time, on both sides."""
import os
import random
import re
import signal
import subprocess
import time
from trovtest import TROV, run, expect, check, finish, tempdir

tmp = tempdir()
tree = os.path.join(tmp, "tree")


def trov(*args, stdin=b"", cwd=None):
    return run(list(args), argv0="trov", stdin=stdin, cwd=cwd)


# The default format records access times: one in the future is left alone
# by reading, so every archive of the tree is the same.
LATER = int(time.time()) + 10 * 86400


def settle(root):
    for d, dirs, files in os.walk(root):
        for n in files + dirs:
            p = os.path.join(d, n)
            st = os.lstat(p)
            os.utime(p, (LATER, st.st_mtime), follow_symlinks=False)
    os.utime(root, (LATER, os.lstat(root).st_mtime))


def make_tree(root, seed, files):
    rnd = random.Random(seed)
    os.makedirs(os.path.join(root, "sub", "deeper"), exist_ok=True)
    for i in range(files):
        size = rnd.choice([0, 1, 511, 512, 513, 10240, 10241, rnd.randrange(70000)])
        where = rnd.choice(["", "sub", "sub/deeper"])
        with open(os.path.join(root, where, f"f{i}"), "wb") as f:
            f.write(rnd.randbytes(size))
        os.utime(os.path.join(root, where, f"f{i}"), (1000000 + i, 1000000 + i))
    os.symlink("f0", os.path.join(root, "link"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def same_tree(a, b):
    r = subprocess.run(["diff", "-r", "--no-dereference", a, b], capture_output=True)
    return r.returncode == 0


make_tree(tree, 1, 120)
with open(os.path.join(tree, "sub", "big"), "wb") as f:
    f.write(random.Random(2).randbytes(3 << 20))
settle(tree)

# Rings of two records (fs=1 is raised to that), a few records, the default;
# records from 512 bytes to 64 KiB.
plain = os.path.join(tmp, "plain.tar")
for blocks in ("1", "20", "128"):
    r = trov("-c", f"f={plain}", f"b={blocks}", "-no-fifo", "-C", tree, ".")
    check(f"b={blocks} without fifo", r.rc == 0, repr(r))
    listing = trov("-t", f"f={plain}", f"b={blocks}", "-no-fifo")
    for fs in ("1", "3k", "100k", None):
        label = f"b={blocks} fs={fs}"
        made = os.path.join(tmp, "fifo.tar")
        if os.path.exists(made):
            os.unlink(made)
        args = ["-c", f"f={made}", f"b={blocks}", "-C", tree, "."]
        if fs:
            args.insert(1, f"fs={fs}")
        r = trov(*args)
        check(f"{label}: create", r.rc == 0, repr(r))
        check(f"{label}: archive equals the one without fifo", read(made) == read(plain))
        lst = trov("-t", f"f={made}", f"b={blocks}", *( [f"fs={fs}"] if fs else []))
        expect(f"{label}: listing", lst, rc=0, out=listing.out, err=listing.err)
        dest = os.path.join(tmp, f"x-{blocks}-{fs}")
        os.mkdir(dest)
        r = trov("-x", f"f={made}", f"b={blocks}", "-no-fsync", "-C", dest, *( [f"fs={fs}"] if fs else []))
        check(f"{label}: extract", r.rc == 0, repr(r))
        check(f"{label}: extracted tree", same_tree(tree, dest))

# Through pipes on both ends, the FIFO in each process.
p1 = subprocess.Popen([TROV, "-c", "fs=1", "b=2", "-C", tree, "."], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
dest = os.path.join(tmp, "piped")
os.mkdir(dest)
p2 = subprocess.Popen([TROV, "-x", "fs=1", "b=2", "-no-fsync", "-C", dest], stdin=p1.stdout,
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
p1.stdout.close()
out2, err2 = p2.communicate(timeout=60)
err1 = p1.stderr.read()
p1.wait(timeout=60)
check("pipe: both ends succeed", p1.returncode == 0 and p2.returncode == 0, f"{err1!r} {err2!r}")
check("pipe: tree copied", same_tree(tree, dest))

# Many short runs through rings of one or two records.
small = os.path.join(tmp, "small")
rnd = random.Random(3)
for cycle in range(150):
    if os.path.exists(small):
        subprocess.run(["rm", "-rf", small])
    os.mkdir(small)
    for i in range(rnd.randrange(1, 6)):
        with open(os.path.join(small, f"s{i}"), "wb") as f:
            f.write(rnd.randbytes(rnd.randrange(3000)))
        os.utime(os.path.join(small, f"s{i}"), (2000000, 2000000))
    settle(small)
    blocks = str(rnd.choice([1, 2, 3]))
    fs = rnd.choice(["1", "512", "1k", "2k"])
    a, b = os.path.join(tmp, "c1.tar"), os.path.join(tmp, "c2.tar")
    for x in (a, b):
        if os.path.exists(x):
            os.unlink(x)
    r1 = trov("-c", f"f={a}", f"b={blocks}", f"fs={fs}", "-C", small, ".")
    r2 = trov("-c", f"f={b}", f"b={blocks}", "-no-fifo", "-C", small, ".")
    ok = r1.rc == 0 and r2.rc == 0 and read(a) == read(b)
    dest = os.path.join(tmp, "cx")
    subprocess.run(["rm", "-rf", dest])
    os.mkdir(dest)
    r3 = trov("-x", f"f={a}", f"b={blocks}", f"fs={fs}", "-no-fsync", "-C", dest)
    ok = ok and r3.rc == 0 and same_tree(small, dest)
    check(f"cycle {cycle} b={blocks} fs={fs}", ok, f"{r1!r} {r2!r} {r3!r}")
    if not ok:
        break

# -fifostats: the FIFO's figures come before the transfer statistics.
r = trov("-c", f"f={os.path.join(tmp, 's.tar')}", "fs=30k", "-fifostats", "-C", tree, ".")
lines = r.err.splitlines()
# Drained at the end: no fill line; whole records: no moves.
check("fifostats: four lines", r.rc == 0 and len(lines) == 4, repr(r))
if len(lines) == 4:
    check("fifostats: puts and gets", lines[0].startswith("trov: fifo had ") and lines[0].endswith(" gets."), lines[0])
    check("fifostats: empty and full", lines[1].startswith("trov: fifo was ") and lines[1].endswith(" times full."), lines[1])
    check("fifostats: size", lines[2].startswith("trov: fifo held ") and lines[2].endswith("size was 30720 bytes"), lines[2])
    check("fifostats: the statistics last", " blocks + " in lines[3], repr(lines))
    gets = int(lines[0].split()[5])
    records = int(lines[3].split()[1])
    check("fifostats: one get per record written", gets == records, repr(lines))
r = trov("-c", f"f={os.path.join(tmp, 's.tar')}", "-fifostats", "-no-statistics", "-C", tree, ".")
expect("fifostats with -no-statistics", r, rc=0, err="")

# Listing a plain file skips the FIFO, unless it is asked for: -fifostats
# then reports as it does for the same archive on standard input.
listed = os.path.join(tmp, "s.tar")
piped = trov("-t", "f=-", "fs=30k", "-fifostats", stdin=read(listed))
shape = re.sub(r"\d+", "#", piped.err)
check("fifostats on a pipe: the FIFO's lines", piped.rc == 0 and piped.err.startswith("trov: fifo had "), repr(piped))
r = trov("-t", f"f={listed}", "fs=30k", "-fifostats")
expect("fifostats on a plain file", r, rc=0, out=piped.out)
check("fifostats on a plain file: the lines of the pipe", re.sub(r"\d+", "#", r.err) == shape, f"{r.err!r} {shape!r}")
check("fifostats on a plain file: same totals", r.err.splitlines()[-1:] == piped.err.splitlines()[-1:], repr(r))
expect("fifostats on a plain file with -no-statistics", trov("-t", f"f={listed}", "-fifostats", "-no-statistics"),
       rc=0, out=piped.out, err="")
ring = "shared memory allocated attached at: "
for args, through in ((["-fifo"], True), ([], False), (["-fifo", "-no-fifo"], False)):
    r = trov("-t", f"f={listed}", "-debug", *args)
    check(f"plain file listing {args}: through the FIFO {through}", r.rc == 0 and (ring in r.err) == through,
          repr(r))

# Extraction and -diff read a small plain file without the FIFO, unless it
# is asked for; a large one goes through it.
small = os.path.join(tmp, "small.tar")
few = os.path.join(tmp, "few")
os.mkdir(few)
with open(os.path.join(few, "a"), "wb") as f:
    f.write(b"a" * 5000)
r = trov("-c", f"f={small}", "-no-fifo", "-silent", "-C", few, "a")
check("small archive", r.rc == 0, repr(r))
for label, archive, args, through in (("small", small, [], False), ("small", small, ["-fifo"], True),
                                      ("small", small, ["-fifostats"], True), ("large", listed, [], True)):
    for op in (["-x", "-no-fsync", "C=" + tempdir()], ["-diff", "C=" + (few if archive == small else tree)]):
        r = trov(*op, f"f={archive}", "-debug", *args)
        check(f"{label} plain file {op[0]} {args}: through the FIFO {through}",
              r.rc == 0 and (ring in r.err) == through, repr(r))

# Creating a plain file from a few plain files of at most 1 MiB of data in
# all runs without the FIFO; a directory, more data, a pipe or -fifo take it.
with open(os.path.join(few, "holes"), "wb") as f:
    f.truncate(64 << 20)
    f.seek(32 << 20)
    f.write(b"data")
made = os.path.join(tmp, "made.tar")
for label, args, through in (("two files", ["a", "a"], False), ("two files, -fifo", ["-fifo", "a", "a"], True),
                             ("-fifostats", ["-fifostats", "a"], True), ("a directory", ["."], True),
                             ("a sparse file", ["-sparse", "holes"], False), ("its full size", ["holes"], True),
                             ("another C=", ["a", f"C={tree}", "sub/big"], True),
                             ("to a pipe", ["f=-", "a"], True)):
    to = [] if "f=-" in args else [f"f={made}"]
    r = trov("-c", *to, "-debug", "-silent", "C=" + few, *args)
    check(f"create from {label}: through the FIFO {through}", r.rc == 0 and (ring in r.err) == through,
          repr(r)[:300])


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def tape_side(pid, seconds=5):
    until = time.time() + seconds
    while time.time() < until:
        c = children(pid)
        if c:
            return c[0]
        time.sleep(0.01)
    return None


def gone(pid, seconds):
    until = time.time() + seconds
    while time.time() < until:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split(") ")[1].startswith("Z"):
                    return True
        except OSError:
            return True
        time.sleep(0.01)
    return False


big_tar = os.path.join(tmp, "big.tar")
trov("-c", f"f={big_tar}", "-no-fifo", "-C", tree, ".")
data = read(big_tar)

# Creating: the tape side is stuck on a full pipe nobody reads; killed, the
# file side must end within a second or two with an error.
p = subprocess.Popen([TROV, "-c", "fs=20k", "-C", tree, "."], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
child = tape_side(p.pid)
time.sleep(0.3)
os.kill(child, signal.SIGKILL)
try:
    rc = p.wait(timeout=2.5)
except subprocess.TimeoutExpired:
    p.kill()
    rc = None
err = p.stderr.read().decode()
check("create, tape side killed: the run fails in time", rc == 1, f"rc={rc} {err!r}")
check("create, tape side killed: reported", f"Sync pipe read error on pid {child} flags 0x" in err or
      f"The fifo process {child} died from signal 9." in err, err)

# Reading: the medium stalls half-way; killed, the tape side leaves a file
# side that ends with an error.
p = subprocess.Popen([TROV, "-t", "fs=20k"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
p.stdin.write(data[: len(data) // 3])
p.stdin.flush()
child = tape_side(p.pid)
time.sleep(0.3)
os.kill(child, signal.SIGKILL)
try:
    rc = p.wait(timeout=2.5)
except subprocess.TimeoutExpired:
    p.kill()
    rc = None
p.stdin.close()
err = p.stderr.read().decode()
check("read, tape side killed: the run fails in time", rc == 1, f"rc={rc} {err!r}")
check("read, tape side killed: reported", f"Sync pipe read error on pid {child} flags 0x" in err, err)

# Reading from a stalled pipe, the file side killed: the tape side, stuck in
# its read, must not stay behind.
errfile = os.path.join(tmp, "tape-side.err")
with open(errfile, "wb") as ef:
    p = subprocess.Popen([TROV, "-t", "fs=20k"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=ef)
    p.stdin.write(data[:50000])
    p.stdin.flush()
    child = tape_side(p.pid)
    time.sleep(0.3)
    os.kill(p.pid, signal.SIGKILL)
    p.wait(timeout=5)
    check("read, file side killed: the tape side ends", gone(child, 2.5))
    p.stdin.close()
time.sleep(0.1)
err = read(errfile).decode()
check("read, file side killed: reported", f"Sync pipe read error on pid {p.pid} flags 0x" in err, err)

# A plain-file archive gets whole records in batches from the tape side:
# the same bytes and the same record figures as without the FIFO.
batched, direct = os.path.join(tmp, "batched.tar"), os.path.join(tmp, "direct.tar")
for blocks in ("1", "20", "64"):
    r1 = trov("-c", f"f={batched}", f"b={blocks}", "-C", tree, ".")
    r2 = trov("-c", f"f={direct}", f"b={blocks}", "-no-fifo", "-C", tree, ".")
    check(f"batched writes b={blocks}: same archive", r1.rc == 0 and r2.rc == 0 and read(batched) == read(direct),
          f"{r1!r} {r2!r}")
    check(f"batched writes b={blocks}: same statistics", r1.err == r2.err, f"{r1.err!r} != {r2.err!r}")

# The ring cannot be mapped: the failing call and the system error. Address
# space limits do not work with the sanitizer's shadow memory.
with open(TROV, "rb") as f:
    sanitized = b"__asan_init" in f.read()
if not sanitized:
    import resource
    limit = 256 << 20
    p = subprocess.run([TROV, "-t", "f=-", "fs=1g"], stdin=open(big_tar, "rb"), capture_output=True,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    err = p.stderr.decode()
    check("no room for the ring: the system error as the status", p.returncode == 12 and p.stdout == b"", repr(p))
    check("no room for the ring: names mmap and the error",
          re.fullmatch(r"\S+trov: Cannot allocate memory\. mmap\(\) of 10\d{8} bytes of shared memory "
                       r"for the fifo failed\.\n", err), repr(err))

finish()
