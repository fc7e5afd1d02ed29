"""Metadata of extracted regular files, applied to the open file: exact modes
(set-id bits, the umask and a directory's default ACL never leak into the
result), owners (also where the directory hands its group down) and times,
for files made new and for files that replace an existing one."""
import os
import stat
import subprocess
from trovtest import run, expect, check, finish, tempdir, have
from tarbytes import header, data, archive

tmp = tempdir()
os.chmod(tmp, 0o755)
root = os.geteuid() == 0
_n = 0


def member(name, payload=b"x\n", mode=0o644, uid=0, gid=0, mtime=1500000000, typeflag=b"0"):
    size = len(payload) if typeflag == b"0" else 0
    return header(name, size=size, typeflag=typeflag, mode=mode, uid=uid, gid=gid, mtime=mtime) + data(payload)


def fresh():
    global _n
    _n += 1
    d = os.path.join(tmp, f"{_n:02d}")
    os.makedirs(os.path.join(d, "dest"))
    os.chmod(d, 0o777)
    return os.path.join(d, "dest")


def trov_x(dest, members, *args, user=False):
    path = os.path.join(os.path.dirname(dest), "a.tar")
    with open(path, "wb") as f:
        f.write(archive(*members))
    os.chmod(path, 0o644)
    argv = ["-x", f"f={path}"] + list(args)
    if user and root:
        os.chown(dest, 65534, 65534)
        p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            os.environ["TROV_BIN"]] + argv, capture_output=True, cwd=dest,
                           env={**os.environ, "LC_ALL": "C"})
        from trovtest import Result
        return Result(p.returncode, p.stdout.decode(), p.stderr.decode())
    return run(argv, argv0="trov", cwd=dest)


def meta(path):
    st = os.lstat(path)
    return stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid, st.st_mtime_ns


MT = 1500000000 * 10**9

# Every mode with -p, owners as root. (mode, uid, gid)
CASES = [(0o644, 0, 0), (0o600, 0, 0), (0o755, 0, 0), (0o400, 0, 0), (0o777, 0, 0),
         (0o4755, 0, 0), (0o2755, 0, 0), (0o1777, 0, 0), (0o6711, 1234, 5678),
         (0o640, 1234, 5678), (0o644, 0, 5678), (0o4750, 1234, 0)]
for existing in (False, True):
    dest = fresh()
    members = [member(f"f{i}".encode(), mode=m, uid=u, gid=g) for i, (m, u, g) in enumerate(CASES)]
    if existing:
        for i in range(len(CASES)):
            with open(os.path.join(dest, f"f{i}"), "wb") as f:
                f.write(b"old\n")
            os.chmod(os.path.join(dest, f"f{i}"), 0o4777)
            os.utime(os.path.join(dest, f"f{i}"), (1000000000, 1000000000))
    r = trov_x(dest, members, "-p", "umask=022")
    label = "replacing" if existing else "new"
    expect(f"{label} files extracted", r, rc=0)
    for i, (m, u, g) in enumerate(CASES):
        got = meta(os.path.join(dest, f"f{i}"))
        want = (m, u, g, MT) if root else (m & 0o777, os.geteuid(), os.getegid(), MT)
        check(f"{label} f{i} {oct(m)} {u}:{g}", got == want, f"{got} != {want}")

# Without -p the umask decides the permissions, with -p the member does; the
# ordinary user's files are its own.
for p_opt, want in ((False, 0o600), (True, 0o644)):
    dest = fresh()
    args = ["umask=077"] + (["-p"] if p_opt else [])
    r = trov_x(dest, [member(b"f", mode=0o644, uid=1234, gid=1234)], *args, user=True)
    expect(f"ordinary user -p={p_opt}", r, rc=0)
    got = meta(os.path.join(dest, "f"))
    owner = (65534, 65534) if root else (os.geteuid(), os.getegid())
    check(f"ordinary user -p={p_opt} metadata", got == (want,) + owner + (MT,), f"{got}")

if root:
    # A set-group-ID directory gives new files its group; the member's own wins.
    dest = fresh()
    os.mkdir(os.path.join(dest, "sg"))
    os.chown(os.path.join(dest, "sg"), 0, 4242)
    os.chmod(os.path.join(dest, "sg"), 0o2777)
    r = trov_x(dest, [member(b"sg/zero", gid=0), member(b"sg/other", gid=4343), member(b"sg/same", gid=4242)])
    expect("set-group-ID directory", r, rc=0)
    got = [os.lstat(os.path.join(dest, "sg", n)).st_gid for n in ("zero", "other", "same")]
    check("set-group-ID directory: members' groups", got == [0, 4343, 4242], f"{got}")

    # A directory listed again after a file in it hands its group down from then on.
    dest = fresh()
    r = trov_x(dest, [header(b"d/", typeflag=b"5", mode=0o755, uid=0, gid=0), member(b"d/f1", gid=0),
                      header(b"d/", typeflag=b"5", mode=0o2775, uid=0, gid=4242), member(b"d/f2", gid=0)],
               "-p", "-U")
    expect("directory member after a file in it", r, rc=0)
    got = [os.lstat(os.path.join(dest, "d", n)).st_gid for n in ("f1", "f2")]
    check("directory member after a file in it: groups", got == [0, 0], f"{got}")

if have("setfacl"):
    # A default ACL replaces the umask for new files: the member's mode still wins.
    dest = fresh()
    os.mkdir(os.path.join(dest, "acl"))
    p = subprocess.run(["setfacl", "-d", "-m", "u::rwx,g::---,o::---", os.path.join(dest, "acl")],
                       capture_output=True)
    if p.returncode == 0:
        r = trov_x(dest, [member(b"acl/f", mode=0o644), member(b"acl/g", mode=0o604)], "-p", "umask=000")
        expect("default ACL", r, rc=0)
        got = [stat.S_IMODE(os.lstat(os.path.join(dest, "acl", n)).st_mode) for n in ("f", "g")]
        check("default ACL: members' modes", got == [0o644, 0o604], f"{[oct(m) for m in got]}")

# An empty file and one of several records keep their times after the owner change.
dest = fresh()
big = bytes(range(256)) * 200
r = trov_x(dest, [member(b"empty", b"", uid=4321, gid=4321, mtime=1234567890),
                  member(b"big", big, mode=0o600, mtime=1234567891)], "-p")
expect("times", r, rc=0)
check("times: empty", os.lstat(os.path.join(dest, "empty")).st_mtime_ns == 1234567890 * 10**9 and
      (not root or os.lstat(os.path.join(dest, "empty")).st_uid == 4321))
check("times: big", os.lstat(os.path.join(dest, "big")).st_mtime_ns == 1234567891 * 10**9 and
      open(os.path.join(dest, "big"), "rb").read() == big)

# A symbolic link gets its own times (never its target's), so that
# -diff of link times then finds nothing; -m leaves them to the clock.
LINKED = [member(b"target", mtime=1500000000),
          header(b"l", typeflag=b"2", linkname=b"target", mtime=1200000000)]
for args in ([], ["-m"]):
    dest = fresh()
    expect(f"link times {args}: extracted", trov_x(dest, LINKED, *args), rc=0)
    got = os.lstat(os.path.join(dest, "l")).st_mtime
    check(f"link times {args}", (got == 1200000000) == (args == []), got)
    check(f"link times {args}: target's own", args or os.stat(os.path.join(dest, "target")).st_mtime == 1500000000)
    if not args:
        r = run(["-diff", "diffopts=lmtime,mtime", f"f={os.path.join(os.path.dirname(dest), 'a.tar')}"], cwd=dest)
        expect("link times: -diff finds nothing", r, rc=0, out="")

finish()
