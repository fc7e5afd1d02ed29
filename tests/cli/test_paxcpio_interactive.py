"""pax -i and cpio -r: each member is confirmed or renamed in the pax style
through the controlling terminal. The program runs on a pseudo-terminal
with standard input from the archive, so answers can only come from
/dev/tty."""
import os
import ptyrun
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
    status, seen, _, err = ptyrun.converse(argv, steps, cwd, tmp, stdin_path=stdin_path, stdout_to_file=False,
                                           timeout=timeout)
    return status, seen, err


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
