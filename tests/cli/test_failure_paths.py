"""Failures on the way out: output that cannot be written makes the run fail
and say so; it never ends as a success that lost what it was to show."""
import os
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
members = [header(f"f{i}".encode(), size=3) + data(b"abc") for i in range(200)]
arch = os.path.join(tmp, "a.tar")
with open(arch, "wb") as f:
    f.write(archive(*members))

# Standard output on a device that refuses every write, for a long listing
# (written while the run goes on) and a short one (written at the end).
LOST = "trov: No space left on device. Error writing standard output.\n"
cases = [
    ("long listing", ["-t", "-v", f"f={arch}"]),
    ("short listing", ["-t", f"f={arch}", "f7"]),
    ("extraction lines", ["-x", "-v", "-no-fsync", f"f={arch}"]),
]
for label, args in cases:
    for fifo in ([], ["-fifo"], ["-no-fifo"]):
        dest = tempdir()
        with open("/dev/full", "wb") as full:
            p = subprocess.run(["trov"] + args[:1] + fifo + args[1:], executable=TROV, stdout=full,
                               stderr=subprocess.PIPE, cwd=dest, env=dict(os.environ, LC_ALL="C"), timeout=60)
        err = p.stderr.decode()
        check(f"{label} {fifo}: fails", p.returncode == 254, f"rc={p.returncode} {err!r}")
        check(f"{label} {fifo}: said once", err.count(LOST) == 1, err)
        check(f"{label} {fifo}: before the statistics", err.find(LOST) < err.find(" blocks + "), err)

# The same runs with a working standard output stay quiet and succeed.
for label, args in cases:
    r = run(args, argv0="trov", cwd=tempdir())
    expect(f"{label}: normal output", r, rc=0)
    check(f"{label}: no write error", "Error writing" not in r.err, r.err)

finish()
