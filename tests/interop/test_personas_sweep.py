"""Everyday command lines of administrators and scripts, typed to the gtar
and tpax links and to GNU tar and pax, side by side: the trees extracted
(names, content, owners) and the members archived must be the same."""
import os
import subprocess
import sys
from treesnap import snapshot
from trovtest import TROV, check, finish, tempdir, have

if not (have("tar") and have("pax")):
    print("GNU tar or pax missing; install tar and pax")
    sys.exit(1)

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("gtar", "tpax"):
    os.symlink(TROV, os.path.join(links, name))
ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
ROOT = os.geteuid() == 0

work = os.path.join(tmp, "work")
# A name too long for the name field alone: ustar stores a prefix, the GNU
# format a long-name member.
deep = os.path.join("proj", "d" * 80, "e" * 50)
for d in (deep, "proj/.git/objects", "proj/src/.git", "proj/build"):
    os.makedirs(os.path.join(work, d))
for name, data in [(deep + "/file", b"deep\n"), ("proj/.git/objects/x", b"git\n"), ("proj/src/.git/y", b"y\n"),
                   ("proj/src/main.c", b"int main;\n"), ("proj/src/main.o", b"\x7fELF"), ("proj/build/out", b"o\n"),
                   ("proj/README", b"read me\n")]:
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
if ROOT:
    os.chown(os.path.join(work, "proj/README"), 1234, 4321)


def sh(line, cwd=work):
    return subprocess.run(line, shell=True, cwd=cwd, capture_output=True, env=ENV)


def tree(root):
    """Relative name -> kind, content and, as root, owner."""
    entries, _ = snapshot(root)
    return {rel: (e["kind"], e["content"], (e["uid"], e["gid"]) if ROOT else None) for rel, e in entries.items()}


n = 0


def fresh():
    global n
    n += 1
    d = os.path.join(tmp, f"out{n}")
    os.mkdir(d)
    return d


def side_by_side(label, ours, theirs, cwd_of=None):
    """Runs both lines, each in a fresh directory ({out}); the trees must match."""
    a, b = fresh(), fresh()
    pa = sh(ours.format(out=a, links=links), cwd=cwd_of or a)
    pb = sh(theirs.format(out=b), cwd=cwd_of or b)
    check(f"{label} status", pa.returncode == pb.returncode == 0, f"{pa.stderr.decode()[-600:]!r} {pb.returncode}")
    ta, tb = tree(a), tree(b)
    diff = sorted(k for k in set(ta) | set(tb) if ta.get(k) != tb.get(k))
    check(f"{label} same tree", not diff, f"{diff[:6]} ours={[ta.get(k) for k in diff[:3]]}")


# GNU tar writes the archives in both formats.
for fmt in ("ustar", "gnu"):
    p = sh(f"tar --format={fmt} -cf {tmp}/{fmt}.tar proj")
    check(f"tar --format={fmt} writes", p.returncode == 0, p.stderr.decode())

# Extraction lines: -o on extraction is --no-same-owner, not an old-format
# reading that loses the ustar prefix and long-name members.
for fmt in ("ustar", "gnu"):
    for opts in ("-xf", "-xof", "-xpf", "-x -o -f", "--extract --no-same-owner -f"):
        arc = f"{tmp}/{fmt}.tar"
        side_by_side(f"gtar {opts} {fmt}", f"{{links}}/gtar {opts} {arc}", f"tar {opts} {arc}")
    arc = f"{tmp}/{fmt}.tar"
    p = sh(f"{links}/gtar -tof {arc}")
    q = sh(f"tar -tof {arc}")
    check(f"gtar -tof {fmt} names", p.returncode == 0 and p.stdout == q.stdout, f"{p.stdout[:300]!r} {p.stderr!r}")

# --exclude: a pattern also matches after any '/' of the name, so that a
# bare name leaves out every file or directory of that name.
for pattern in (".git", "*.o", "main.c", "build", "proj/src", "src/.git", "*/objects", "READ"):
    a = sh(f"{links}/gtar -cf - --exclude='{pattern}' proj | tar -tf -")
    b = sh(f"tar -cf - --exclude='{pattern}' proj | tar -tf -")
    check(f"gtar --exclude={pattern} members", a.returncode == 0 and
          sorted(a.stdout.split()) == sorted(b.stdout.split()), f"{sorted(a.stdout.split())} {a.stderr[-300:]!r}")
    side_by_side(f"gtar -xf --exclude={pattern}", f"{{links}}/gtar -xf {tmp}/ustar.tar --exclude='{pattern}'",
                 f"tar -xf {tmp}/ustar.tar --exclude='{pattern}'")

# pax restores owners only with -p o or -p e.
for opts in ("-r", "-r -pe", "-r -po", "-r -pp"):
    side_by_side(f"tpax {opts}", f"{{links}}/tpax {opts} -f {tmp}/ustar.tar", f"pax {opts} -f {tmp}/ustar.tar")
for opts in ("-rw", "-rw -pe", "-rw -po"):
    side_by_side(f"tpax {opts}", f"{{links}}/tpax {opts} proj {{out}}", f"pax {opts} proj {{out}}", cwd_of=work)

finish()
