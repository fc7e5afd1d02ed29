"""Creating onto something that already exists: a plain file holds exactly
the new archive afterwards (no old tail); pipes, standard output and
/dev/null are written, never cut."""
import os
import subprocess
from trovtest import TROV, run, check, finish, tempdir

tmp = tempdir()
src = os.path.join(tmp, "src")
os.makedirs(src)
with open(os.path.join(src, "x"), "wb") as f:
    f.write(b"new member\n")
OLD = (b"old-private-bytes " * 2778)[:50000]  # larger than the new archive


def trov(*args, **kw):
    return run(["H=ustar", *args], argv0="trov", **kw)


def read(p):
    with open(p, "rb") as f:
        return f.read()


def write(p, data):
    with open(p, "wb") as f:
        f.write(data)


fresh = os.path.join(tmp, "fresh.tar")
r = trov("-c", f"f={fresh}", "-C", src, "x")
check("fresh archive", r.rc == 0 and 0 < len(read(fresh)) < len(OLD), repr(r))
new = read(fresh)

# With and without the FIFO, and with the old file larger or smaller.
for old in (OLD, b"short"):
    for fifo in ([], ["-no-fifo"]):
        label = f"over {len(old)} bytes {' '.join(fifo) or 'fifo'}"
        target = os.path.join(tmp, "over.tar")
        write(target, old)
        r = trov("-c", f"f={target}", *fifo, "-C", src, "x")
        check(f"{label}: exit 0", r.rc == 0, repr(r))
        check(f"{label}: exactly the new archive", read(target) == new, f"{len(read(target))} != {len(new)}")

# Each volume of a multi-volume archive is a new file too.
big = os.path.join(tmp, "big")
os.makedirs(big)
write(os.path.join(big, "data"), os.urandom(400000))
vols = [os.path.join(tmp, "v1"), os.path.join(tmp, "v2")]
for v in vols:
    write(v, OLD * 20)
r = run(["-c", "-multivol", "tsize=300k", f"f={vols[0]}", f"f={vols[1]}", "new-volume-script=true", "-C", big, "data"], argv0="trov")
sizes = [os.path.getsize(v) for v in vols]
check("volumes: exit 0", r.rc == 0, repr(r))
check("volumes: each holds only its part", sizes[0] == 300 * 1024 and sizes[1] < 300 * 1024, repr(sizes))

# Standard output opened for appending keeps what was there.
target = os.path.join(tmp, "stdout.tar")
write(target, OLD)
with open(target, "ab") as out:
    p = subprocess.run([TROV, "H=ustar", "-c", "f=-", "-C", src, "x"], stdout=out, stderr=subprocess.PIPE)
check("stdout: exit 0", p.returncode == 0, repr(p.stderr))
check("stdout: appended, not cut", read(target) == OLD + new, repr(len(read(target))))

# A named pipe and /dev/null cannot be cut; writing them still works.
pipe = os.path.join(tmp, "pipe")
os.mkfifo(pipe)
# The reader must not outlive the test: it would hold the test's output open.
reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
try:
    r = trov("-c", f"f={pipe}", "-C", src, "x")
    got = reader.communicate(timeout=300)[0]
finally:
    reader.kill()
check("named pipe: exit 0", r.rc == 0, repr(r))
check("named pipe: the archive came through", got == new, repr(len(got)))
r = trov("-c", "f=/dev/null", "-C", src, "x")
check("/dev/null: exit 0", r.rc == 0 and "Cannot" not in r.err, repr(r))

finish()
