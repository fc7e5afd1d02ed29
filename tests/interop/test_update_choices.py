"""Which files -u takes into archives the peers wrote: later and earlier
modification times (to the nanosecond where the archive kept them, to the
second where it did not), files that became directories or symbolic
links, hard links, names rewritten by s=, and members under long names.
The peers then extract the newest version of every file."""
import os
import shutil
import subprocess
import sys

from trovtest import TROV, check, expect, finish, have, run, tempdir

if not all(have(p) for p in ("tar", "bsdtar", "cpio")):
    print("GNU tar, bsdtar or GNU cpio missing")
    sys.exit(1)

T = 1500000000
NS = 10 ** 9
LONG = "l" * 90 + "/" + "n" * 70

# (label, how to write, keeps nanoseconds, family)
WRITERS = [
    ("GNU tar posix", ["tar", "--format=posix", "-cf", "a"], True, "tar"),
    ("GNU tar gnu", ["tar", "--format=gnu", "-cf", "a"], False, "tar"),
    ("bsdtar pax", ["bsdtar", "--format=pax", "-cf", "a"], True, "tar"),
    ("bsdtar ustar", ["bsdtar", "--format=ustar", "-cf", "a"], False, "tar"),
    ("trov exustar", [TROV, "-c", "-silent", "H=exustar", "f=a"], True, "tar"),
    ("trov ustar", [TROV, "-c", "-silent", "H=ustar", "f=a"], False, "tar"),
    ("GNU cpio newc", ["cpio", "-H", "newc"], False, "cpio"),
]


def put(root, name, body, ns):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(body)
    os.utime(path, ns=(ns, ns))


def write_archive(command, root, names):
    if command[0] == "cpio":
        p = subprocess.run(command + ["-o", "--quiet", "-O", "a"], cwd=root, capture_output=True,
                           input="".join(n + "\n" for n in names).encode())
    else:
        p = subprocess.run(command + names, cwd=root, capture_output=True)
    return p.returncode == 0


def members(root):
    out = run(["-t", "f=a"], cwd=root).out
    return [line.split(" -> ")[0].split(" link to ")[0].rstrip("/") for line in out.splitlines()]


def to_dir(root, name, ns):
    os.remove(os.path.join(root, name))
    put(root, name + "/inside", b"inside\n", T * NS)
    os.utime(os.path.join(root, name), ns=(ns, ns))


def to_symlink(root, name, ns):
    os.remove(os.path.join(root, name))
    os.symlink("f", os.path.join(root, name))
    os.utime(os.path.join(root, name), ns=(ns, ns), follow_symlinks=False)


def rewrite(ns):
    return lambda root, name: put(root, name, b"rewritten\n" * 9, ns)


# (label, change to "f", names taken: a function of whether the archive
# kept nanoseconds)
BASE = T * NS + 500000000  # archived at T.5
CASES = [
    ("a second later", rewrite(BASE + NS), lambda ns: ["f"]),
    ("a second earlier", rewrite(BASE - NS), lambda ns: []),
    ("the same time", rewrite(BASE), lambda ns: []),
    ("later in the same second", rewrite(BASE + 300000000), lambda ns: ["f"] if ns else []),
    ("earlier in the same second", rewrite(BASE - 300000000), lambda ns: []),
    ("an older directory now", lambda root, name: to_dir(root, name, BASE - NS), lambda ns: ["f/inside"]),
    ("a newer directory now", lambda root, name: to_dir(root, name, BASE + NS), lambda ns: ["f", "f/inside"]),
    ("a newer symbolic link now", lambda root, name: to_symlink(root, name, BASE + NS), lambda ns: ["f"]),
    ("an older symbolic link now", lambda root, name: to_symlink(root, name, BASE - NS), lambda ns: []),
]

for label, command, keeps_ns, family in WRITERS:
    for case, change, taken in CASES:
        what = f"{label}, {case}"
        root = tempdir()
        put(root, "f", b"first\n", BASE)
        put(root, LONG, b"long\n", BASE)
        if not write_archive(command, root, ["f", LONG]):
            check(f"{what}: archive written", False)
            continue
        before = members(root)
        change(root, "f")
        r = run(["-u", f"f=a", "f", LONG], cwd=root)
        expect(f"{what}: -u", r, rc=0)
        after = members(root)
        check(f"{what}: taken", after[:len(before)] == before and after[len(before):] == taken(keeps_ns),
              f"{before} -> {after}")
        shutil.rmtree(root)

# Hard links: the changed file and its other name go in again, and the
# peers link them to the new data.
for label, command, _, family in WRITERS:
    root = tempdir()
    put(root, "h1", b"linked\n", BASE)
    os.link(os.path.join(root, "h1"), os.path.join(root, "h2"))
    put(root, "other", b"other\n", BASE)
    if not write_archive(command, root, ["h1", "h2", "other"]):
        check(f"{label}, hard links: archive written", False)
        continue
    before = members(root)
    with open(os.path.join(root, "h1"), "wb") as f:
        f.write(b"linked, changed\n")
    # Not one second later: extraction takes that as the same time on
    # file systems of even seconds.
    os.utime(os.path.join(root, "h1"), ns=(BASE + 3 * NS, BASE + 3 * NS))
    expect(f"{label}, hard links: -u", run(["-u", "f=a", "h1", "h2", "other"], cwd=root), rc=0)
    check(f"{label}, hard links: both names taken", members(root) == before + ["h1", "h2"], members(root))
    extractors = [["tar", "-xf"], ["bsdtar", "-xf"]] if family == "tar" else [["cpio", "-idmu", "--quiet", "-F"]]
    for argv in extractors + [[TROV, "-x", "f=" + os.path.join(root, "a")]]:
        dest = tempdir()
        cmd = argv if argv[0] == TROV else argv + [os.path.join(root, "a")]
        p = subprocess.run(cmd, cwd=dest, capture_output=True)
        got = [open(os.path.join(dest, n), "rb").read() if os.path.exists(os.path.join(dest, n)) else None
               for n in ("h1", "h2")]
        linked = os.path.exists(os.path.join(dest, "h2")) and os.stat(os.path.join(dest, "h1")).st_ino == \
            os.stat(os.path.join(dest, "h2")).st_ino
        check(f"{label}, hard links: {os.path.basename(argv[0])} extracts the new data under both names, linked",
              p.returncode == 0 and got == [b"linked, changed\n"] * 2 and linked, f"{got} {p.stderr[-200:]}")
    shutil.rmtree(root)

# s= rewrites the names before they are looked up among the members.
root = tempdir()
put(root, "s1", b"one\n", BASE)
put(root, "s2", b"two\n", BASE)
subprocess.run(["tar", "--transform", "s,^,pre/,", "-cf", "a", "s1", "s2"], cwd=root, check=True)
os.utime(os.path.join(root, "s2"), ns=(BASE + NS, BASE + NS))
expect("s=: -u", run(["-u", "f=a", "s=,^,pre/,", "s1", "s2"], cwd=root), rc=0)
check("s=: only the newer one, under its new name", members(root) == ["pre/s1", "pre/s2", "pre/s2"], members(root))
expect("s=: -u again", run(["-u", "f=a", "s=,^,pre/,", "s1", "s2"], cwd=root), rc=0)
check("s=: nothing the second time", members(root) == ["pre/s1", "pre/s2", "pre/s2"], members(root))
finish()
