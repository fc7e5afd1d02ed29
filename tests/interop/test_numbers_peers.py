"""Owners and times beyond the octal digits in trov's archives, as GNU tar
and bsdtar list and extract them: base-256 numbers (trov, gnutar, xtrov),
extended records (the pax family) and the whole 11-digit time field
(ustar)."""
import os
import re
import subprocess
import sys
import time
from trovtest import run, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
root = os.geteuid() == 0
ENV = {"TZ": "UTC", "LC_ALL": "C"}
PENV = {**os.environ, **ENV}

src = os.path.join(tmp, "src")
os.mkdir(src)
TIMES = {"old": -315619200, "late": 5000000000, "far": 10000000000}
OWNERS = {"owned": (300000, 300001)} if root else {}
for name in list(TIMES) + list(OWNERS):
    open(os.path.join(src, name), "w").close()
for name, sec in TIMES.items():
    os.utime(os.path.join(src, name), (sec, sec))
for name, ids in OWNERS.items():
    os.chown(os.path.join(src, name), *ids)
    os.utime(os.path.join(src, name), (1500000000, 1500000000))


def want(name):
    """(uid, gid, year) the member must show."""
    uid, gid = OWNERS.get(name, (0, 0)) if root else (os.geteuid(), os.getegid())
    return uid, gid, time.gmtime(TIMES.get(name, 1500000000)).tm_year


def gnu_rows(out):
    rows = {}
    for line in out.splitlines():
        m = re.match(r"\S+ (\d+)/(\d+)\s+\d+ (-?\d+)-\d\d-\d\d [\d:]+ (.*)$", line)
        if m:
            rows[m.group(4)] = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    return rows


def bsd_rows(out):
    rows = {}
    for line in out.splitlines():
        m = re.match(r"\S+\s+\d+ (\d+)\s+(\d+)\s+\d+ \w+\s+\d+\s+(-?\d+) (.*)$", line)
        if m:
            rows[m.group(4)] = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    return rows


def trov_rows(out):
    rows = {}
    for line in out.splitlines():
        m = re.match(r"\s*\d+ \S+\s+(\d+)/(\d+)\s+\w+\s+\d+\s+[\d:]+\s+(-?\d+) (.*)$", line)
        if m:
            rows[m.group(4)] = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    return rows


LISTERS = (
    ("trov", lambda a: run(["-tv", "-numeric", f"f={a}"], env=ENV), trov_rows),
    ("GNU tar", lambda a: subprocess.run(["tar", "--numeric-owner", "--full-time", "-tvf", a],
                                         capture_output=True, text=True, env=PENV), gnu_rows),
    ("bsdtar", lambda a: subprocess.run(["bsdtar", "--numeric-owner", "-tvf", a],
                                        capture_output=True, text=True, env=PENV), bsd_rows),
)
EXTRACTORS = (
    ("GNU tar", ["tar", "--warning=no-timestamp", "-xpf"]),
    ("bsdtar", ["bsdtar", "-xpf"]),
)

# ustar holds the 2128 time in its 11 digits and refuses the others (see
# the command-line tests); the rest hold every value.
CASES = [("ustar", ["late"] + list(OWNERS))] + [
    (fmt, list(TIMES) + list(OWNERS)) for fmt in ("trov", "gnutar", "xtrov", "pax", "xustar", "exustar", "suntar")]

for fmt, members in CASES:
    arch = os.path.join(tmp, f"{fmt}.tar")
    r = run(["-c", f"H={fmt}", f"f={arch}", f"C={src}"] + members, env=ENV)
    check(f"{fmt}: created", r.rc == 0, repr(r))
    for peer, lister, parse in LISTERS:
        p = lister(arch)
        rows = parse(p.out if hasattr(p, "out") else p.stdout)
        err = p.err if hasattr(p, "err") else p.stderr
        if peer != "trov":
            check(f"{fmt} listed by {peer}: no complaint", p.returncode == 0 and err == "", err[:300])
        for name in members:
            check(f"{fmt} listed by {peer}: '{name}' exact", rows.get(name) == want(name),
                  f"{rows.get(name)} != {want(name)}")
    for peer, cmd in EXTRACTORS:
        dest = os.path.join(tmp, f"x-{fmt}-{peer.split()[0]}")
        os.mkdir(dest)
        p = subprocess.run(cmd + [arch, "-C", dest], capture_output=True, text=True, env=PENV)
        check(f"{fmt} extracted by {peer}", p.returncode == 0, p.stderr[:300])
        for name in members:
            st = os.lstat(os.path.join(dest, name)) if os.path.lexists(os.path.join(dest, name)) else None
            got = (st.st_uid, st.st_gid, st.st_mtime_ns // 10**9) if st else None
            uid, gid, _ = want(name)
            check(f"{fmt} extracted by {peer}: '{name}' exact", got == (uid, gid, TIMES.get(name, 1500000000)),
                  f"{got}")
finish()
