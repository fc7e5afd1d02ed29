"""Runs a program on a pseudo-terminal that is its controlling terminal,
with standard input from a file and standard error (and, unless asked
otherwise, standard output) in files, so that prompts seen on the terminal
and answers taken from it can only have gone through /dev/tty."""
import os
import pty
import select
import time

from trovtest import TROV


def converse(argv, steps, cwd, scratch, stdin_path=os.devnull, stdout_to_file=True, timeout=20):
    """argv[0] is the name the program is started under; steps are (prompt
    awaited, bytes typed). Returns (status, terminal transcript, stdout,
    stderr); stdout is "" when it went to the terminal."""
    out_path, err_path = os.path.join(scratch, "stdout"), os.path.join(scratch, "stderr")
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            # Holds the terminal open while trov has no descriptor on it, so
            # the master does not see a hang-up before /dev/tty is opened.
            os.dup2(0, 10, inheritable=True)
            os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
            if stdout_to_file:
                os.dup2(os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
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
    out = open(out_path).read() if stdout_to_file else ""
    with open(err_path) as e:
        return os.waitstatus_to_exitcode(status), seen, out, e.read()
