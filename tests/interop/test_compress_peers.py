"""Compressed archives between trov and the peers: GNU tar and bsdtar read
what trov compresses, and trov reads what they compress, both with the
option and by detecting the program; the extracted trees equal the source."""
import os
import subprocess
import sys
from treesnap import contents
from trovtest import TROV, run, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d", "e"))
for name, size in [("zero", 0), ("d/odd", 777), ("d/e/block", 10240), ("big", 200001)]:
    with open(os.path.join(src, name), "wb") as f:
        f.write(bytes((i * 13 + i // 512) % 253 for i in range(size)))
os.symlink("d/odd", os.path.join(src, "link"))


def same_tree(a, b):
    return contents(a) == contents(b)


def sh(cmd, cwd):
    return subprocess.run(cmd, shell=True, cwd=cwd, capture_output=True)


# program, trov's option, GNU tar's option, bsdtar's option
TABLE = [("gzip", "-z", "-z", "-z"), ("bzip2", "-bz", "-j", "-j"), ("compress", "-Z", "-Z", "-Z"),
         ("xz", "compress-program=xz", "-J", "-J"), ("zstd", "compress-program=zstd", "--zstd", "--zstd")]
PEERS = {"gnutar": "tar", "bsdtar": "bsdtar"}
n = 0
for prog, trov_opt, gnu_opt, bsd_opt in TABLE:
    if not have(prog):
        check(f"{prog} installed", False, "install it (.ci/run does)")
        continue
    for peer, exe in PEERS.items():
        peer_opt = gnu_opt if peer == "gnutar" else bsd_opt
        # trov writes, the peer reads.
        n += 1
        arc = os.path.join(tmp, f"t{n}.{prog}")
        r = run(["-c", trov_opt, f"f={arc}", "."], cwd=src)
        check(f"trov -c {prog}", r.rc == 0, repr(r))
        out = os.path.join(tmp, f"out{n}")
        os.mkdir(out)
        p = sh(f"{exe} -x {peer_opt} -f {arc}", out)
        check(f"{peer} reads trov's {prog}", p.returncode == 0 and p.stderr == b"", repr(p))
        check(f"{peer} tree from trov's {prog}", same_tree(src, out))
        # The peer writes, trov reads: named by option and found by itself.
        arc = os.path.join(tmp, f"p{n}.{prog}")
        p = sh(f"{exe} -c {peer_opt} -f {arc} .", src)
        check(f"{peer} -c {prog}", p.returncode == 0, repr(p))
        for how, opts in (("option", [trov_opt]), ("detected", [])):
            out = os.path.join(tmp, f"in{n}{how}")
            os.mkdir(out)
            r = run(["-x", *opts, f"f={arc}"], cwd=out)
            check(f"trov reads {peer}'s {prog} ({how})", r.rc == 0, repr(r))
            check(f"trov tree from {peer}'s {prog} ({how})", same_tree(src, out))
            if how == "detected":
                check(f"trov names {peer}'s {prog}", "WARNING: Archive is '" in r.err, r.err)
finish()
