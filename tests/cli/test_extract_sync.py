"""Extraction syncs its files in batches: the -v lines, the messages around
them, the files and the exit status are those of an unsynced run (-no-fsync),
in the same order, over many batches (a small descriptor limit makes them
small), with and without the FIFO."""
import os
import pty
import resource
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()


def small_fd_limit():
    # 64 descriptors: batches of 16 files.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))


def on_terminal(args, cwd):
    """Runs trov with standard output and error on one terminal, so that
    lines and messages interleave as they are made. (status, text)."""
    master, slave = pty.openpty()
    p = subprocess.Popen([TROV] + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, cwd=cwd,
                         env={**os.environ, "LC_ALL": "C"}, preexec_fn=small_fd_limit)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the terminal's last writer is gone
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return p.wait(timeout=120), out.decode().replace("\r\n", "\n").replace(TROV, "trov")


def member(name, payload=b"", typeflag=b"0", linkname=b""):
    size = len(payload) if typeflag == b"0" else 0
    return header(name, size=size, typeflag=typeflag, mode=0o755 if typeflag == b"5" else 0o644,
                  linkname=linkname) + data(payload)


def tree_members():
    parts, names = [], []
    for d in range(5):
        parts.append(member(f"d{d}/".encode(), typeflag=b"5"))
        names.append(f"d{d}/")
        for f in range(20):
            name = f"d{d}/f{f}"
            parts.append(member(name.encode(), f"{name}\n".encode() * (f + 1)))
            names.append(name)
    return parts, names


def fresh(label):
    d = os.path.join(tmp, label)
    os.makedirs(d)
    return d


parts, names = tree_members()
clean = os.path.join(tmp, "clean.tar")
with open(clean, "wb") as f:
    f.write(archive(*parts))

# 1. A clean archive: every member has its line, in archive order, whether
# synced or not, through the FIFO or without it; the files are complete.
for fifo in ([], ["-no-fifo"]):
    label = "fifo" if not fifo else "no-fifo"
    outs = {}
    for sync in ([], ["-no-fsync"]):
        dest = fresh(f"clean-{label}-{'sync' if not sync else 'nosync'}")
        status, text = on_terminal(["-x", "-v", f"f={clean}"] + fifo + sync, dest)
        outs[bool(sync)] = (status, text)
        lines = [l for l in text.splitlines() if l.startswith("x ")]
        check(f"{label}{sync}: status 0", status == 0, text[-300:])
        check(f"{label}{sync}: a line per member in order",
              [l.split()[1] for l in lines] == names, lines[:5])
        bad = [n for n in names if not n.endswith("/") and
               open(os.path.join(dest, n), "rb").read() != f"{n}\n".encode() * (int(n.split("f")[-1]) + 1)]
        check(f"{label}{sync}: files complete", not bad, bad[:3])
    check(f"{label}: same output synced and unsynced", outs[False] == outs[True],
          f"{outs[False][1][-300:]!r} vs {outs[True][1][-300:]!r}")

# 2. Problems between the files: the messages stand where an unsynced run
# prints them, after the lines of the files before them, and the exit status
# tells of them.
mixed = parts[:30] + [member(b"d9/../escape", b"no\n")] + parts[30:60] + \
    [member(b"d2/lost", typeflag=b"1", linkname=b"nowhere")] + parts[60:]
bad_archive = os.path.join(tmp, "mixed.tar")
with open(bad_archive, "wb") as f:
    f.write(archive(*mixed))
results = {}
for sync in ([], ["-no-fsync"]):
    dest = fresh(f"mixed-{'sync' if not sync else 'nosync'}")
    results[bool(sync)] = on_terminal(["-x", "-v", f"f={bad_archive}"] + sync, dest)
status, text = results[False]
check("mixed: status 254", status == 254, text[-400:])
check("mixed: same output synced and unsynced", results[False] == results[True],
      f"{text[-400:]!r} vs {results[True][1][-400:]!r}")
at = text.find("'d9/../escape' contains '..', skipping ...")
check("mixed: the refusal comes after the lines before it",
      at > text.find("x d1/f7 ") > 0 and text.find("x d1/f8 ") > at, text[:200])
link = text.find("Cannot link 'd2/lost' to 'nowhere'.")
check("mixed: the failed link comes between its neighbours",
      text.find("x d2/lost link to nowhere") < link < text.find("x d2/f17 ") and link > 0, text[-600:])
check("mixed: every member has its line", all(f"x {n} " in text for n in names), text[-200:])

# 3. Without a terminal (standard output to a pipe) the output is the same
# too, and a second extraction over the tree keeps its own messages.
for sync in ([], ["-no-fsync"]):
    dest = fresh(f"pipe-{'sync' if not sync else 'nosync'}")
    r = run(["-x", "-v", f"f={clean}"] + sync, argv0="trov", cwd=dest)
    expect(f"pipe{sync}: status", r, rc=0)
    check(f"pipe{sync}: lines", r.out.count("\nx ") + r.out.startswith("x ") == len(names), r.out[:200])
    again = run(["-x", "-v", f"f={clean}"] + sync, argv0="trov", cwd=dest)
    expect(f"pipe{sync}: again", again, rc=0, err_has="current 'd0/f0' newer.\n")
    results[("again", bool(sync))] = (again.out, again.err)
check("again: same synced and unsynced", results[("again", False)] == results[("again", True)])

finish()
