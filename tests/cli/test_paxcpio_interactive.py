"""pax -i and cpio -r: each member is confirmed or renamed in the pax style
through the controlling terminal. The program runs on a pseudo-terminal
with standard input from the archive, so answers can only come from
/dev/tty."""
import os
import pty
import select
import time
from trovtest import TROV, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("tpax", "tcpio"):
    os.symlink(TROV, os.path.join(links, name))


def converse(argv, stdin_path, steps, cwd, timeout=20):
    """Runs argv on a terminal; steps are (prompt awaited, bytes typed).
    Returns (status, terminal transcript, stderr)."""
    err_path = os.path.join(tmp, "stderr")
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            # Keeps the terminal open until trov opens /dev/tty itself.
            os.dup2(0, 10, inheritable=True)
            os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
            os.dup2(os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 2)
            os.environ["LC_ALL"] = "C"
            os.execv(TROV, argv)
        finally:
            os._exit(127)
    seen = b""
    deadline = time.time() + timeout

    def read_some():
        nonlocal seen
        r, _, _ = select.select([master], [], [], max(0.0, deadline - time.time()))
        if not r:
            return False
        try:
            chunk = os.read(master, 4096)
        except OSError:
            return False
        seen += chunk
        return bool(chunk)

    pos = 0
    for awaited, typed in steps:
        while awaited not in seen[pos:]:
            if not read_some():
                break
        pos = seen.find(awaited, pos)
        pos = len(seen) if pos < 0 else pos + len(awaited)
        os.write(master, typed)
    while read_some():
        pass
    _, status = os.waitpid(pid, 0)
    os.close(master)
    with open(err_path) as e:
        return os.waitstatus_to_exitcode(status), seen, e.read()


members = os.path.join(tmp, "members.tar")
with open(members, "wb") as f:
    f.write(archive(*[part for n in ["a", "b", "c"] for part in (header(n.encode(), size=2), data(n.encode() + b"\n"))]))

# "." keeps the name, an empty line skips, anything else renames.
for argv in ([os.path.join(links, "tpax"), "-r", "-i"], [os.path.join(links, "tcpio"), "-ir"]):
    dest = os.path.join(tmp, os.path.basename(argv[0]))
    os.mkdir(dest)
    rc, tty, err = converse(argv, members, [(b"a change?", b".\n"), (b"b change?", b"\n"),
                                            (b"c change?", b"sub/cc\n")], dest)
    label = os.path.basename(argv[0])
    check(f"{label}: status", rc == 0, f"{rc} {err!r} {tty!r}")
    check(f"{label}: names", sorted(os.listdir(dest)) == ["a", "sub"] and
          open(os.path.join(dest, "sub/cc"), "rb").read() == b"c\n", str(os.listdir(dest)))
    check(f"{label}: no tar-style prompt", b"get/put" not in tty, repr(tty))

finish()
