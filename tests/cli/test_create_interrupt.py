"""SIGINT and SIGHUP while creating: the archive is still finished and
readable, but the run says it was cut short and does not end as a success."""
import os
import signal
import subprocess
import time
from trovtest import TROV, check, expect, finish, tempdir, Result

tmp = tempdir()
NOTE = "trov: Interrupted: not every file was archived.\n"
BIG = 8 * 1024 * 1024


def put(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


src = os.path.join(tmp, "src")
put(os.path.join(src, "first"), os.urandom(30000))
put(os.path.join(src, "big"), b"\0" * BIG)
for i in range(50):
    put(os.path.join(src, "tree", f"d{i % 5}", f"f{i}"), b"x" * i)


def default_signals():
    # A test run in the background has SIGINT ignored, and trov then leaves
    # it ignored; from a terminal it is not.
    for sig in (signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def start(args, **kw):
    # A session of its own: the signal goes to the whole process group, as
    # from a terminal, and so reaches the FIFO process too.
    return subprocess.Popen(["trov"] + args, executable=TROV, cwd=src, env=dict(os.environ, LC_ALL="C"),
                            start_new_session=True, preexec_fn=default_signals, stderr=subprocess.PIPE, **kw)


def names(archive):
    listing = subprocess.run(["tar", "-tf", archive], capture_output=True, text=True)
    return listing.returncode, listing.stdout.split()


def wait_for_data(path):
    deadline = time.time() + 30
    while time.time() < deadline and (not os.path.exists(path) or os.path.getsize(path) == 0):
        time.sleep(0.01)


# Names read from a pipe: the signal comes while the next name is awaited;
# that name is then not archived.
for sig in (signal.SIGINT, signal.SIGHUP):
    for fifo in ("-fifo", "-no-fifo"):
        label = f"{sig.name} {fifo} list=-"
        out = os.path.join(tmp, f"list-{sig.name}{fifo}.tar")
        p = start(["-c", f"f={out}", "list=-", "bs=512", fifo, "fs=1m"], stdin=subprocess.PIPE)
        p.stdin.write(b"first\n")
        p.stdin.flush()
        wait_for_data(out)  # the first name is being archived
        os.killpg(p.pid, sig)
        time.sleep(0.2)
        p.stdin.write(b"tree\n")
        p.stdin.close()
        r = Result(p.wait(timeout=60), "", p.stderr.read().decode())
        expect(f"{label}: status and note", r, rc=254, err_has=NOTE)
        check(f"{label}: note after the statistics", r.err.rstrip("\n").endswith(NOTE.rstrip("\n")), r.err)
        check(f"{label}: archive readable, only the first name", names(out) == (0, ["first"]), names(out))
        extracted = subprocess.run(["tar", "-xOf", out, "first"], capture_output=True).stdout
        check(f"{label}: member whole", extracted == open(os.path.join(src, "first"), "rb").read())

# File arguments, archive on a pipe nobody reads yet: the run blocks inside
# the first argument; the later arguments (a whole tree) are left out.
for fifo in ("-fifo", "-no-fifo"):
    label = f"SIGINT {fifo} file arguments"
    p = start(["-c", "f=-", fifo, "fs=1m", "big", "tree", "first"], stdout=subprocess.PIPE)
    head = p.stdout.read(4096)  # under way inside "big", far from its end
    os.killpg(p.pid, signal.SIGINT)
    rest = p.stdout.read()
    r = Result(p.wait(timeout=60), "", p.stderr.read().decode())
    out = os.path.join(tmp, f"args{fifo}.tar")
    put(out, head + rest)
    expect(f"{label}: status and note", r, rc=254, err_has=NOTE)
    check(f"{label}: archive readable, only the first argument", names(out) == (0, ["big"]), names(out))
    extracted = subprocess.run(["tar", "-xOf", out, "big"], capture_output=True).stdout
    check(f"{label}: member whole", len(extracted) == BIG and extracted.count(0) == BIG)

# An error-control abort also stops after the current argument, but is no
# interruption: its own message, no note.
out = os.path.join(tmp, "abort.tar")
p = start(["-c", f"f={out}", "errctl=ABORT|STAT *", "missing", "first"])
r = Result(p.wait(timeout=60), "", p.stderr.read().decode())
expect("error-control abort", r, rc=254, err_has="trov: Error is considered fatal, aborting.\n")
check("error-control abort: no note", NOTE not in r.err, r.err)
check("error-control abort: archive readable", names(out) == (0, []), names(out))

finish()
