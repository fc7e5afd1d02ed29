"""The tree walk of -find: links followed with -H, -L and -follow, cycles,
unreadable directories, -xdev, -depth order, directories swapped for a
link or another directory while the walk is on its way, and trees deeper
than PATH_MAX with few descriptors."""
import os
import subprocess
from trovtest import run, expect, check, finish, tempdir, TROV

tmp = tempdir()
os.chmod(tmp, 0o755)


def trov(*args, cwd=tmp, stdin=b""):
    return run(list(args), argv0="trov", cwd=cwd, stdin=stdin)


def members(tar):
    r = trov("-t", f"f={tar}")
    names = []
    for line in r.out.splitlines():
        for sep in (" link to ", " -> "):
            line = line.split(sep)[0]
        names.append(line.rstrip("/"))
    return names


def mkfile(path, text="x"):
    full = os.path.join(tmp, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(text)


tar = os.path.join(tmp, "a.tar")

# Links: -H follows a link named as start path only, -L (-pax-L, -follow)
# every link; a link back to an ancestor is a cycle, archived as an entry
# and not walked again.
mkfile("real/inner/f")
os.symlink("..", os.path.join(tmp, "real/inner/up"))
os.symlink("real", os.path.join(tmp, "arg"))
for opts, expr, want in [
    ([], [], ["arg"]),
    (["-pax-H"], [], ["arg", "arg/inner", "arg/inner/f", "arg/inner/up"]),
    (["-pax-L"], [], ["arg", "arg/inner", "arg/inner/f", "arg/inner/up"]),
    ([], ["-follow"], ["arg", "arg/inner", "arg/inner/f", "arg/inner/up"]),
]:
    r = trov("-c", f"f={tar}", *opts, "-find", "arg", *expr)
    check(f"links {opts} {expr}", sorted(members(tar)) == want and r.rc == 0, f"{members(tar)} {r!r}")
r = trov("-t", "-v", f"f={tar}")
check("the cycle is archived as a directory", any("drwx" in l and l.endswith(" arg/inner/up/") for l in
                                                  r.out.splitlines()), r.out)
r = trov("-c", f"f={tar}", "-pax-H", "-find", "arg", "-ls")
check("with -H a link inside stays a link", " arg/inner/up -> .." in r.out, r.out)
os.symlink("missing", os.path.join(tmp, "real/dangling"))
r = trov("-c", f"f={tar}", "-find", "real", "-follow")
expect("a dangling link when following", r, rc=254, err_has="trov: No such file or directory. "
       "Cannot follow symlink 'real/dangling'.\n")
for opts in ([], ["-pax-L"]):
    r = trov("-c", f"f={tar}", *opts, "-find", "real")
    check(f"a dangling link {opts} is archived", "real/dangling" in members(tar) and r.rc == 0, repr(r))
os.unlink(os.path.join(tmp, "real/dangling"))

# -depth: the content before its directory; -maxdepth in depth-first mode.
r = trov("-c", f"f={tar}", "-find", "real", "-depth", "-print")
check("-depth order", r.out.splitlines()[-1] == "real" and r.out.splitlines().index("real/inner") >
      r.out.splitlines().index("real/inner/f"), r.out)
r = trov("-c", f"f={tar}", "-find", "real", "-depth", "-maxdepth", "1", "-print")
check("-maxdepth with -depth", sorted(r.out.split()) == ["real", "real/inner"], r.out)

# A directory swapped by the program of -exec after its examination: the
# walk does not follow the link that took its place, nor does it walk the
# directory that replaced it.
swap = ("mv \"$1\" \"$1.old\" && "
        "if [ \"$0\" = link ]; then ln -s ../../outside \"$1\"; else mkdir \"$1\" && echo p > \"$1/planted\"; fi")
mkfile("outside/secret")
for kind in ("link", "dir"):
    mkfile(f"s{kind}/top/d/inner")
    r = trov("-c", f"f={tar}", "-find", f"s{kind}", "-name", "d", "-exec", "sh", "-c", swap, kind, "{}", ";",
             "-o", "-true")
    got = members(tar)
    check(f"swapped for a {kind}: nothing of it archived", not any("secret" in n or "planted" in n or
                                                                     "inner" in n for n in got), got)
    check(f"swapped for a {kind}: refused", r.rc == 254 and f"Cannot chdir to 's{kind}/top/d'.\n" in r.err, repr(r))
    check(f"swapped for a {kind}: the walk went on", got == [f"s{kind}", f"s{kind}/top", f"s{kind}/top/d"], got)

# Unreadable directories as a user that permissions bind (not root).
def as_user():
    if os.geteuid() == 0:
        os.setgid(65534)
        os.setuid(65534)


def drop_works():
    try:
        return subprocess.run(["true"], preexec_fn=as_user).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


if os.geteuid() != 0 or drop_works():
    mkfile("perm/noexec/f")
    mkfile("perm/noread/f")
    mkfile("perm/ok/f")
    os.chmod(os.path.join(tmp, "perm/noexec"), 0o644)
    os.chmod(os.path.join(tmp, "perm/noread"), 0o311)
    out = os.path.join(tmp, "perm.tar")
    open(out, "w").close()
    os.chmod(out, 0o666)
    p = subprocess.run([TROV, "-c", f"f={out}", "-find", "perm"], cwd=tmp, capture_output=True, text=True,
                       preexec_fn=as_user)
    check("unreadable: status", p.returncode == 254, p.stderr)
    check("unreadable: no execute permission", "Permission denied. Cannot chdir to 'perm/noexec'.\n" in p.stderr,
          p.stderr)
    check("unreadable: no read permission", "Permission denied. Cannot read 'perm/noread'.\n" in p.stderr, p.stderr)
    check("unreadable: the directories themselves and the rest archived",
          sorted(members(out)) == ["perm", "perm/noexec", "perm/noread", "perm/ok", "perm/ok/f"], members(out))
else:
    print("SKIP unreadable directories: cannot drop root")

# -xdev and -mount: a mounted directory is skipped without a word.
mnt = os.path.join(tmp, "x/mnt")
mkfile("x/f")
os.makedirs(mnt)
mounted = os.geteuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "none", mnt],
                                               capture_output=True).returncode == 0
if mounted:
    try:
        mkfile("x/mnt/other")
        for prim in ("-xdev", "-mount"):
            r = trov("-c", f"f={tar}", "-find", "x", prim)
            check(f"{prim}", sorted(members(tar)) == ["x", "x/f"] and r.rc == 0 and "mnt" not in r.err, repr(r))
        r = trov("-c", f"f={tar}", "-M", "-find", "x")
        check("-M in find mode", sorted(members(tar)) == ["x", "x/f"], members(tar))
        r = trov("-c", f"f={tar}", "-find", "x")
        check("without -xdev", sorted(members(tar)) == ["x", "x/f", "x/mnt", "x/mnt/other"], members(tar))
    finally:
        subprocess.run(["umount", mnt])
else:
    print("SKIP -xdev: no second file system")

# 10,000 levels: a path of about 20,000 bytes, walked with 64 descriptors.
deep = os.path.join(tmp, "deep")
os.mkdir(deep)
fd = os.open(deep, os.O_RDONLY)
for i in range(10000):
    os.mkdir("d", dir_fd=fd)
    nfd = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = nfd
os.close(os.open("leaf", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
os.close(fd)
p = subprocess.run(["sh", "-c", 'ulimit -n 64; exec "$@"', "sh", TROV, "-c", f"f={tar}", "-find", "deep",
                    "-name", "leaf", "-print", "-false"], cwd=tmp, capture_output=True, text=True)
check("10000 levels: status", p.returncode == 0, p.stderr[-500:])
check("10000 levels: the leaf found", p.stdout == "deep/" + "d/" * 10000 + "leaf\n", p.stdout[-100:])
p = subprocess.run(["sh", "-c", 'ulimit -n 64; exec "$@"', "sh", TROV, "-c", f"f={tar}", "-find", "deep",
                    "-depth", "-name", "deep", "-print"], cwd=tmp, capture_output=True, text=True)
check("10000 levels depth-first: back at the top", p.returncode == 0 and p.stdout == "deep\n", p.stderr[-500:])


def remove_deep(top):
    """Removes the deep tree without recursion (rmtree would need it)."""
    home = os.getcwd()
    os.chdir(top)
    depth = 0
    while os.path.isdir("d"):
        os.chdir("d")
        depth += 1
    os.unlink("leaf")
    for _ in range(depth):
        os.chdir("..")
        os.rmdir("d")
    os.chdir(home)
    os.rmdir(top)


remove_deep(deep)
finish()
