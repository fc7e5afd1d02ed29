"""Names from a hostile archive shown on a terminal: their control
characters (an escape sequence, a carriage return) appear as ^[ and ^M in
listings and messages instead of reaching the terminal; written to a pipe
or a file, the names stay byte for byte as they are."""
import os
import pty
import select
import subprocess

from tarbytes import archive, data, header
from trovtest import TROV, check, finish, tempdir

tmp = tempdir()
EVIL = b"red\x1b[31m\rname"
arc = os.path.join(tmp, "a.tar")
with open(arc, "wb") as f:
    f.write(archive(header(EVIL, size=3) + data(b"abc"),
                    header(b"blocked/" + EVIL, size=3) + data(b"abc")))


def on_terminal(args, cwd, typed=b""):
    """Runs trov with the terminal a pseudo-terminal, and standard output and
    error on it; the exit status and all the terminal received."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execv(TROV, ["trov", *args])
        finally:
            os._exit(127)
    os.write(master, typed)
    seen = b""
    while select.select([master], [], [], 20)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status), seen


shown = b"red^[[31m^Mname"
dest = os.path.join(tmp, "out")
os.mkdir(dest)
# A file where a directory must go: the message names the member.
open(os.path.join(dest, "blocked"), "w").close()
for label, args, cwd, typed in (("list", ["-t", f"f={arc}"], tmp, b""),
                                ("long list", ["-t", "-v", f"f={arc}"], tmp, b""),
                                ("questions", ["-x", "-w", f"f={arc}"], dest, b"n\nn\n"),
                                ("extract", ["-x", "-v", f"f={arc}"], dest, b"")):
    rc, seen = on_terminal(args, cwd, typed)
    check(f"{label} on a terminal: shown", shown in seen, repr(seen))
    check(f"{label} on a terminal: no control character sent", b"\x1b" not in seen and b"\r" not in
          seen.replace(b"\r\n", b""), repr(seen))
    if label == "extract":
        check("extract on a terminal: the message shows the name too",
              b"Cannot create 'blocked/" + shown in seen, repr(seen))
# Not a terminal: the names as they are, for the programs that read them.
p = subprocess.run([TROV, "-t", f"f={arc}"], capture_output=True)
check("list to a pipe: names unchanged", p.stdout.split(b"\n")[:2] == [EVIL, b"blocked/" + EVIL], repr(p.stdout))
p = subprocess.run([TROV, "-x", f"f={arc}"], capture_output=True, cwd=dest)
check("message to a pipe: name unchanged", b"Cannot create 'blocked/" + EVIL in p.stderr, repr(p.stderr))
check("extracted under its own name", os.path.exists(os.path.join(dest.encode(), EVIL)))
finish()
