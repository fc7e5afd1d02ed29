"""Archives written by GNU tar (v7, oldgnu, gnu, ustar, posix) and bsdtar
(ustar, pax), extracted by trov -x into an empty directory: every member
the format can carry comes back with its type, content, mode, modification
time (to the format's precision), link target, hard-link identity and, as
root, owner and device number. A second run keeps the newer files; -U
overwrites."""
import os
import shutil
import subprocess
import sys
from trovtest import run, expect, check, finish, tempdir, have
from treesnap import compare_tree, make_tree, snapshot, put

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
ENV = {"TZ": "UTC", "LC_ALL": "C"}


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, env={**os.environ, **ENV})


tree = make_tree(tmp)
source, source_groups = snapshot(tree)


# What each format carries: (peer, its option, FIFO and devices, nanoseconds).
FORMATS = [
    ("tar", "--format=v7", False, False),
    ("tar", "--format=oldgnu", True, False),
    ("tar", "--format=gnu", True, False),
    ("tar", "--format=ustar", True, False),
    ("tar", "--format=posix", True, True),
    ("bsdtar", "--format ustar", True, False),
    ("bsdtar", "--format pax", True, True),
]


def make_archive(peer, option, path):
    members = " ".join(sorted(os.listdir(tree)))
    if peer == "tar":
        cmd = f"tar -cf {path} {option} -C {tree} {members}"
    else:
        cmd = f"bsdtar -cf {path} {option} -C {tree} {members}"
    p = sh(cmd)
    # v7 refuses FIFOs and devices; everything else must go in.
    check(f"{peer} {option} archive written", os.path.getsize(path) > 5 * 1024 * 1024, p.stderr.decode())


for peer, option, carries_special, ns in FORMATS:
    label = f"{peer} {option}"
    archive = os.path.join(tmp, f"{peer}-{option.split('=')[-1].split()[-1]}.tar")
    make_archive(peer, option, archive)
    dest = os.path.join(tmp, "out-" + os.path.basename(archive))
    os.mkdir(dest)
    r = run(["-x", "-p", f"f={archive}"], cwd=dest)
    expect(f"{label} extract status", r, rc=0)
    check(f"{label} no complaints", "Cannot" not in r.err and "not removed" not in r.err, r.err)
    compare_tree(label, source, source_groups, dest, carries_special, ns)

    # A second run finds every file as new as the member: all kept.
    big = os.path.join(dest, "top/nested/deeper/big")
    before = os.stat(big).st_ino
    r = run(["-x", f"f={archive}"], cwd=dest)
    expect(f"{label} second run status", r, rc=0, err_has=["current 'top/f1' newer.\n",
                                                          "current 'top/nested/deeper/big' newer.\n"])
    check(f"{label} second run leaves the file", os.stat(big).st_ino == before)

    # An older file is replaced; a newer one kept unless -U.
    f1 = os.path.join(dest, "top/f1")
    put(f1, b"older\n", 0o600, mtime=1000000000)
    f0 = os.path.join(dest, "top/f0")
    put(f0, b"newer\n", 0o600, mtime=2000000000)
    r = run(["-x", f"f={archive}", "top/f1", "top/f0"], cwd=dest)
    expect(f"{label} older replaced", r, rc=0, err_has="current 'top/f0' newer.\n")
    check(f"{label} older file content", open(f1, "rb").read() == b"\x00", open(f1, "rb").read())
    check(f"{label} newer file kept", open(f0, "rb").read() == b"newer\n")
    r = run(["-x", "-U", f"f={archive}", "top/f0"], cwd=dest)
    expect(f"{label} -U status", r, rc=0)
    check(f"{label} -U overwrites", open(f0, "rb").read() == b"" and
          os.stat(f0).st_mtime_ns // 10**9 == 1600000000)
    shutil.rmtree(dest)

finish()
