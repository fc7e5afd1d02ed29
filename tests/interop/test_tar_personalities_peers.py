"""The tar command lines against the peers: archives written through the
Solaris tar and GNU tar interfaces (plain, gzip, bzip2) are extracted by
GNU tar and bsdtar into trees equal to the source, and what the peers write
is read back through those interfaces, name lists equal to the peers' own."""
import os
import subprocess
import sys
from treesnap import contents
from trovtest import TROV, run, expect, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("tar", "suntar", "gtar", "gnutar"):
    os.symlink(TROV, os.path.join(links, name))
ENV = {"TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}

work = os.path.join(tmp, "work")
src = os.path.join(work, "src")
deep = os.path.join(src, "d" * 60, "e" * 60)
os.makedirs(deep)
os.makedirs(os.path.join(src, "empty"))
for name, size in [("zero", 0), ("odd", 777), ("d" * 60 + "/block", 10240), ("big", 300001)]:
    with open(os.path.join(src, name), "wb") as f:
        f.write(bytes((i * 7 + i // 509) % 251 for i in range(size)))
with open(os.path.join(deep, "long-" + "n" * 40), "wb") as f:
    f.write(b"deep\n")
os.symlink("odd", os.path.join(src, "link"))


def tree(root):
    return contents(root, modes=True)


SOURCE = tree(src)


def ours(name, args, cwd=work, **kw):
    return run(args, argv0=os.path.join(links, name), binary=TROV, env=ENV, cwd=cwd, **kw)


def peer(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, capture_output=True)


n = 0


def fresh_dir():
    global n
    n += 1
    d = os.path.join(tmp, f"out{n}")
    os.mkdir(d)
    return d


# trov writes through an interface (the archive holds src/... or ./...),
# each peer extracts it.
for name, args, top in [
        ("tar", ["cf", "@", "src"], "src"),
        ("suntar", ["-c", "-f", "@", "src"], "src"),
        ("gtar", ["-cf", "@", "src"], "src"),
        ("gtar", ["-czf", "@", "src"], "src"),
        ("gnutar", ["--create", "--bzip2", "--file", "@", "src"], "src"),
        ("gtar", ["--create", "--file=@", "--directory=src", "."], "."),
        ("gtar", ["cjf", "@", "src"], "src")]:
    arc = os.path.join(tmp, f"w{n}.tar")
    if os.path.exists(arc):
        os.remove(arc)
    full = [a.replace("@", arc) for a in args]
    expect(f"{name} {full[:2]} writes", ours(name, full), rc=0)
    for peer_cmd in (["tar", "-xf", arc], ["bsdtar", "-xf", arc]):
        dest = fresh_dir()
        r = peer(peer_cmd, dest)
        check(f"{peer_cmd[0]} reads {name} {full[:2]}", r.returncode == 0 and tree(os.path.join(dest, top)) == SOURCE,
              r.stderr.decode()[:400])

# The peers write; trov reads through the interfaces: the listing equals
# the peer's, the extracted tree the source.
for peer_cmd, reader, list_args, extract_args in [
        (["tar", "-czf", "@", "src"], "gtar", ["-tzf", "@"], ["-xzf", "@"]),
        (["bsdtar", "-czf", "@", "src"], "gtar", ["--list", "--gzip", "--file=@"], ["--extract", "--gzip", "--file=@"]),
        (["tar", "-cjf", "@", "src"], "gnutar", ["-tjf", "@"], ["-xjf", "@"]),
        (["tar", "--format=ustar", "-cf", "@", "src"], "tar", ["tf", "@"], ["xf", "@"]),
        (["bsdtar", "--format=ustar", "-cf", "@", "src"], "suntar", ["-t", "-f", "@"], ["-x", "-f", "@"]),
        (["bsdtar", "-cf", "@", "src"], "gtar", ["-tf", "@"], ["-C", "#", "-xf", "@"])]:
    arc = os.path.join(tmp, f"p{n}.tar")
    fresh_dir()
    r = peer([a.replace("@", arc) for a in peer_cmd], work)
    check(f"{peer_cmd} writes", r.returncode == 0, r.stderr.decode()[:300])
    theirs = peer([peer_cmd[0], "-tf", arc], work).stdout.decode().splitlines()
    got = ours(reader, [a.replace("@", arc) for a in list_args])
    # Our short listing shows where a symbolic link points.
    names = [line.split(" -> ")[0] for line in got.out.splitlines()]
    check(f"{reader} lists {peer_cmd}", got.rc == 0 and names == theirs and len(names) == 10, f"{got} {theirs[:4]}")
    dest = fresh_dir()
    cwd = work if "#" in extract_args else dest
    got = ours(reader, [a.replace("@", arc).replace("#", dest) for a in extract_args], cwd=cwd)
    check(f"{reader} extracts {peer_cmd}", got.rc == 0 and tree(os.path.join(dest, "src")) == SOURCE, repr(got))
finish()
