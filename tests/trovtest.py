"""Shared helpers for the command-line and interoperability tests.

Each test file is a plain script registered with ctest; it exits non-zero
when any case fails and prints every failure with the command that caused it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

TROV = os.path.abspath(os.environ.get("TROV_BIN", os.path.join(os.path.dirname(__file__), "..", "build", "trov")))
VEXAMIN = os.path.abspath(os.environ.get("VEXAMIN_BIN", os.path.join(os.path.dirname(__file__), "..", "build", "vexamin")))

_failures = []
_count = 0


class Result:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err

    def __repr__(self):
        return f"rc={self.rc} out={self.out[:400]!r} err={self.err[:400]!r}"


def run(args, argv0=None, stdin=b"", env=None, cwd=None, binary=None, timeout=120):
    """Runs a program; argv0 sets the name it is started under."""
    exe = binary or TROV
    full_env = dict(os.environ)
    full_env.setdefault("LC_ALL", "C")
    if env:
        full_env.update(env)
    argv = [argv0 or exe] + list(args)
    p = subprocess.run(argv, executable=exe, input=stdin, capture_output=True,
                       env=full_env, cwd=cwd, timeout=timeout)
    return Result(p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def check(label, cond, detail=""):
    global _count
    _count += 1
    if not cond:
        _failures.append(f"FAIL {label}: {detail}")


def expect(label, res, rc=None, out=None, err=None, out_has=None, err_has=None):
    """Compares a Result with what is expected; None means not checked."""
    problems = []
    if rc is not None and res.rc != rc:
        problems.append(f"status {res.rc} != {rc}")
    if out is not None and res.out != out:
        problems.append(f"stdout {res.out!r} != {out!r}")
    if err is not None and res.err != err:
        problems.append(f"stderr {res.err!r} != {err!r}")
    for s in ([out_has] if isinstance(out_has, str) else out_has or []):
        if s not in res.out:
            problems.append(f"stdout lacks {s!r}: {res.out[:600]!r}")
    for s in ([err_has] if isinstance(err_has, str) else err_has or []):
        if s not in res.err:
            problems.append(f"stderr lacks {s!r}: {res.err[:600]!r}")
    check(label, not problems, "; ".join(problems))


def tempdir():
    d = tempfile.mkdtemp(prefix="trovtest-")
    import atexit
    atexit.register(shutil.rmtree, d, True)
    return d


def have(program):
    return shutil.which(program) is not None


def finish():
    for f in _failures:
        print(f)
    print(f"{_count - len(_failures)}/{_count} checks passed")
    sys.exit(1 if _failures else 0)
