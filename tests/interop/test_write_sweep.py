"""Edge values in trov's tar archives as GNU tar and bsdtar read them back:
device numbers beyond the digits of the header field. Each device that
trov archives lists and extracts with the numbers it has on disk; so do
the devices of bsdtar's pax archives, whose large numbers come with
SCHILY.devmajor/devminor records, in trov."""
import os
import re
import subprocess
import sys
from trovtest import run, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)
if os.geteuid() != 0:
    print("SKIP: device nodes need the super-user")
    finish()

tmp = tempdir()
ENV = {"TZ": "UTC", "LC_ALL": "C"}
PENV = {**os.environ, **ENV}

# (format, device numbers): gnutar's six digits end at 262143, the
# ustar family's seven at 2097151; Linux minors reach 1048575.
CASES = [
    ("gnutar", [(1, 3), (3, 262143), (3, 300000), (4095, 1048575)]),
    ("ustar", [(1, 3), (4095, 1048575)]),
    ("pax", [(3, 300000), (4095, 1048575)]),
]

PEER_LIST = {
    "GNU tar": (["tar", "--numeric-owner", "-tvf"], re.compile(r"^c\S+ \S+ +(\d+),(\d+) .* (\S+)$")),
    "bsdtar": (["bsdtar", "--numeric-owner", "-tvf"], re.compile(r"^c\S+ +\d+ \S+ +\S+ +(\d+), *(\d+) .* (\S+)$")),
}
PEER_EXTRACT = {"GNU tar": ["tar", "-xpf"], "bsdtar": ["bsdtar", "-xpf"]}


def dev_name(major, minor):
    return f"c{major}_{minor}"


for fmt, devices in CASES:
    src = os.path.join(tmp, f"src-{fmt}")
    os.makedirs(src)
    for major, minor in devices:
        os.mknod(os.path.join(src, dev_name(major, minor)), 0o20600, os.makedev(major, minor))
    arch = os.path.join(tmp, f"{fmt}.tar")
    names = [dev_name(*d) for d in devices]
    r = run(["-c", "-no-fifo", f"H={fmt}", f"f={arch}", f"C={src}"] + names, env=ENV)
    check(f"{fmt}: created", r.rc == 0, repr(r))
    want = {dev_name(*d): d for d in devices}
    for peer, (argv, line) in PEER_LIST.items():
        p = subprocess.run(argv + [arch], capture_output=True, text=True, env=PENV)
        listed = {m.group(3): (int(m.group(1)), int(m.group(2)))
                  for m in map(line.match, p.stdout.splitlines()) if m}
        check(f"{fmt} listed by {peer}: no complaint", p.returncode == 0 and p.stderr == "", p.stderr[:300])
        check(f"{fmt} listed by {peer}: device numbers", listed == want, f"{listed} != {want}")
    for peer, argv in list(PEER_EXTRACT.items()) + [("trov", None)]:
        dest = os.path.join(tmp, f"x-{fmt}-{peer.split()[0]}")
        os.makedirs(dest)
        if argv:
            p = subprocess.run(argv + [arch, "-C", dest], capture_output=True, text=True, env=PENV)
            ok, err = p.returncode == 0, p.stderr
        else:
            r = run(["-x", "-no-fifo", f"f={arch}", f"C={dest}"], env=ENV)
            ok, err = r.rc == 0 and "WARNING" not in r.err, r.err
        check(f"{fmt} extracted by {peer}", ok, err[:300])
        got = {}
        for name in names:
            path = os.path.join(dest, name)
            if os.path.lexists(path):
                rdev = os.lstat(path).st_rdev
                got[name] = (os.major(rdev), os.minor(rdev))
        check(f"{fmt} extracted by {peer}: device numbers", got == want, f"{got} != {want}")

# bsdtar adds a record for a minor beyond six digits; trov takes it.
src = os.path.join(tmp, "src-bsdtar")
os.makedirs(src)
BSD_DEVICES = [(1, 3), (3, 300000)]
for major, minor in BSD_DEVICES:
    os.mknod(os.path.join(src, dev_name(major, minor)), 0o20600, os.makedev(major, minor))
arch = os.path.join(tmp, "bsdtar-pax.tar")
p = subprocess.run(["bsdtar", "--format=pax", "-cf", arch, "-C", src] + sorted(os.listdir(src)), capture_output=True, text=True)
check("bsdtar pax: created", p.returncode == 0, p.stderr)
with open(arch, "rb") as f:
    records = f.read()
check("bsdtar pax: the records are there", b"SCHILY.devminor=300000" in records)
r = run(["-tv", "-numeric", f"f={arch}"], env=ENV)
listed = {m.group(3): (int(m.group(1)), int(m.group(2)))
          for m in re.finditer(r"^ *(\d+) +(\d+) c\S+ .* (\S+)$", r.out, re.M)}
want = {dev_name(*d): d for d in BSD_DEVICES}
check("bsdtar pax listed by trov: no complaint", r.rc == 0 and "Unknown" not in r.err, r.err[:300])
check("bsdtar pax listed by trov: device numbers", listed == want, f"{listed} != {want}\n{r.out}")
dest = os.path.join(tmp, "x-bsdtar-pax")
os.makedirs(dest)
r = run(["-x", "-no-fifo", f"f={arch}", f"C={dest}"], env=ENV)
check("bsdtar pax extracted by trov", r.rc == 0 and "Unknown" not in r.err, r.err[:300])
got = {n: (os.major(os.lstat(os.path.join(dest, n)).st_rdev), os.minor(os.lstat(os.path.join(dest, n)).st_rdev))
       for n in want if os.path.lexists(os.path.join(dest, n))}
check("bsdtar pax extracted by trov: device numbers", got == want, f"{got} != {want}")

# The records decide where the header field cannot hold the number: a
# fixture whose fields say 0, read by trov as bsdtar reads it.
import tarbytes as tb  # noqa: E402


def pax_record(text):
    n = len(text) + 2
    while len(f"{n} {text}\n") != n:
        n = len(f"{n} {text}\n")
    return f"{n} {text}\n".encode()


xrec = pax_record("SCHILY.devmajor=4000") + pax_record("SCHILY.devminor=300000")
fixture = os.path.join(tmp, "records.tar")
with open(fixture, "wb") as f:
    f.write(tb.archive(tb.header(b"PaxHeaders/dev", typeflag=b"x", size=len(xrec)) + tb.data(xrec),
                       tb.header(b"dev", typeflag=b"3", mode=0o600, uid=0, gid=0)))
r = run(["-tv", "-numeric", f"f={fixture}"], env=ENV)
p = subprocess.run(["bsdtar", "--numeric-owner", "-tvf", fixture], capture_output=True, text=True, env=PENV)
check("records: bsdtar takes them", re.search(r" 4000, ?300000 ", p.stdout), p.stdout + p.stderr)
check("records: trov takes them", r.rc == 0 and re.match(r"^ *4000 +300000 c", r.out) and "Unknown" not in r.err,
      repr(r))

finish()
