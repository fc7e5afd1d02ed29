"""-u and -r on archives that GNU tar, bsdtar and trov wrote: the peers
list the new members after the old ones, and extracting with any of the
three leaves the newest version of every file."""
import os
import subprocess
import sys

from trovtest import TROV, check, expect, finish, have, run, tempdir

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

T = 1500000000
WRITERS = [
    ("GNU tar ustar", ["tar", "--format=ustar", "-cf", "a.tar", "t"], []),
    ("GNU tar posix", ["tar", "--format=posix", "-cf", "a.tar", "t"], []),
    ("GNU tar gnu", ["tar", "--format=gnu", "-cf", "a.tar", "t"], []),
    ("bsdtar pax", ["bsdtar", "--format=pax", "-cf", "a.tar", "t"], []),
    ("trov", [TROV, "-c", "f=a.tar", "t"], []),
    # The new members in a format of their own.
    ("GNU tar ustar, H=exustar", ["tar", "--format=ustar", "-cf", "a.tar", "t"], ["H=exustar"]),
]
EXTRACTORS = [
    ("GNU tar", lambda arch: ["tar", "-xf", arch]),
    ("bsdtar", lambda arch: ["bsdtar", "-xf", arch]),
    ("trov", lambda arch: [TROV, "-x", f"f={arch}"]),
]


def put(root, name, text, mtime):
    path = os.path.join(root, name)
    with open(path, "w") as f:
        f.write(text)
    os.utime(path, (mtime, mtime))


def listing(program, root):
    p = subprocess.run([program, "-tf", "a.tar"], cwd=root, capture_output=True, text=True)
    return [n.rstrip("/") for n in p.stdout.split()], p


def tree(root):
    out = {}
    for name in sorted(os.listdir(os.path.join(root, "t"))):
        with open(os.path.join(root, "t", name)) as f:
            out[name] = f.read()
    return out


for label, make, options in WRITERS:
    root = tempdir()
    os.makedirs(f"{root}/t")
    for name in ("a", "b", "c"):
        put(root, f"t/{name}", f"{name} first\n" * 50, T)
    os.utime(f"{root}/t", (T, T))
    subprocess.run(make, cwd=root, check=True, capture_output=True)
    old, _ = listing("tar", root)

    # One file changed, one new: -u takes just those.
    put(root, "t/a", "a second\n" * 70, T + 100)
    put(root, "t/new", "new\n", T + 100)
    os.utime(f"{root}/t", (T, T))
    r = run(["-u", "f=a.tar", "t"] + options, cwd=root)
    expect(f"{label}: -u", r, rc=0)
    # -r takes what it is given, newer or not.
    put(root, "t/b", "b third\n" * 90, T + 200)
    r = run(["-r", "f=a.tar", "t/b"] + options, cwd=root)
    expect(f"{label}: -r", r, rc=0)

    def appended_after_old(names):
        # -u adds in the order of the directory, -r after it.
        n = len(old)
        return names[:n] == old and sorted(names[n:-1]) == ["t/a", "t/new"] and names[-1:] == ["t/b"]

    for program in ("tar", "bsdtar"):
        names, p = listing(program, root)
        check(f"{label}: {program} lists the new members after the old",
              appended_after_old(names) and p.returncode == 0, f"{names} {p.stderr}")
    names = [n.rstrip("/") for n in run(["-t", "f=a.tar"], cwd=root).out.split()]
    check(f"{label}: trov lists them too", appended_after_old(names), names)

    newest = tree(root)
    for who, command in EXTRACTORS:
        out = tempdir()
        p = subprocess.run(command(os.path.join(root, "a.tar")), cwd=out, capture_output=True)
        check(f"{label}: {who} extracts", p.returncode == 0, p.stderr)
        check(f"{label}: {who} yields the newest version of each file", tree(out) == newest, tree(out))
finish()
