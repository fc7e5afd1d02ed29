"""cpio archives between trov and GNU cpio, bsdtar and pax, in every
variant each of them writes: the peer's archive extracted by trov, and
trov's archive extracted by the peer, each compared with the source tree
(types, content, modes, seconds of the modification time, link targets,
hard-link identity, devices and, as root, owners). Listings name the same
members."""
import os
import shutil
import stat
import subprocess
import sys
from trovtest import TROV, run, expect, check, finish, tempdir, have
from treesnap import compare, compare_tree, make_tree, snapshot

if not (have("cpio") and have("bsdtar") and have("pax")):
    print("GNU cpio, bsdtar or pax missing; install cpio, libarchive-tools and pax")
    sys.exit(1)

tmp = tempdir()
ENV = {"TZ": "UTC", "LC_ALL": "C"}
tree = make_tree(tmp)
source, source_groups = snapshot(tree)
MEMBERS = "top sticky"


def sh(cmd, cwd=None):
    return subprocess.run(cmd, shell=True, capture_output=True, cwd=cwd, env={**os.environ, **ENV})


# Peers writing: (label, command run in the tree writing to {out}).
WRITERS = [
    ("cpio newc", f"find {MEMBERS} | cpio -o -H newc > {{out}}"),
    ("cpio crc", f"find {MEMBERS} | cpio -o -H crc > {{out}}"),
    ("cpio odc", f"find {MEMBERS} | cpio -o -H odc > {{out}}"),
    ("cpio bin", f"find {MEMBERS} | cpio -o -H bin > {{out}}"),
    ("bsdtar odc", f"bsdtar --format odc -cf {{out}} {MEMBERS}"),
    ("bsdtar newc", f"bsdtar --format newc -cf {{out}} {MEMBERS}"),
    # It refuses FIFOs in binary headers.
    ("bsdtar bin", f"bsdtar --format bin --exclude top/fifo -cf {{out}} {MEMBERS}"),
    ("pax cpio", f"pax -w -x cpio -f {{out}} {MEMBERS}"),
    ("pax bcpio", f"pax -w -x bcpio -f {{out}} {MEMBERS}"),
    ("pax sv4cpio", f"pax -w -x sv4cpio -f {{out}} {MEMBERS}"),
    ("pax sv4crc", f"pax -w -x sv4crc -f {{out}} {MEMBERS}"),
]


def fresh(name):
    d = os.path.join(tmp, name)
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    return d


for label, cmd in WRITERS:
    archive = os.path.join(tmp, label.replace(" ", "-") + ".cpio")
    p = sh(cmd.format(out=archive), cwd=tree)
    check(f"{label} archive written", p.returncode == 0 and os.path.getsize(archive) > 5 * 1024 * 1024,
          p.stderr.decode())
    dest = fresh("out")
    r = run(["-x", "-p", f"f={archive}"], cwd=dest, env=ENV)
    expect(f"{label} extract status", r, rc=0)
    check(f"{label} no complaints", "Cannot" not in r.err and "WARNING" not in r.err, r.err)
    want = {k: v for k, v in source.items() if not ("--exclude" in cmd and k == "top/fifo")}
    got, groups = snapshot(dest)
    compare(label, want, got, ns=False)
    check(f"{label} hard-link identity", groups == source_groups, f"{groups} != {source_groups}")

    # The listing names what the peer's own listing names.
    listed = run(["-t", f"f={archive}"], env=ENV)
    names = sorted(line.split(" -> ")[0] for line in listed.out.splitlines())
    peer = sh(f"cpio -it --quiet < {archive}")
    check(f"{label} listing", names == sorted(peer.stdout.decode().split()), f"{listed!r} vs {peer.stdout[:300]!r}")

# Peers reading what trov writes: (trov type, peers that read it).
READERS = {
    "cpio": ["cpio", "bsdtar", "pax"],
    "odc": ["cpio", "bsdtar", "pax"],
    "bin": ["cpio", "bsdtar", "pax"],
    "asc": ["cpio", "bsdtar", "pax"],
    "crc": ["cpio", "bsdtar", "pax"],
}
PEER_EXTRACT = {
    "cpio": "cpio -idmu --quiet < {archive}",
    "bsdtar": "bsdtar -xpf {archive}",
    "pax": "pax -r -pe -f {archive}",
}

for htype, peers in READERS.items():
    archive = os.path.join(tmp, f"trov-{htype}.cpio")
    r = run(["-c", f"H={htype}", f"f={archive}", f"C={tree}", "top", "sticky"], env=ENV)
    expect(f"trov H={htype} status", r, rc=0)
    for peer in peers:
        dest = fresh("peer-out")
        p = sh(PEER_EXTRACT[peer].format(archive=archive), cwd=dest)
        label = f"trov H={htype} read by {peer}"
        err = p.stderr.decode()
        # GNU cpio says that trov writes binary headers big-endian.
        err = err.replace("cpio: warning: archive header has reverse byte-order\n", "")
        check(f"{label} status", p.returncode == 0 and err == "", err)
        got, groups = snapshot(dest)
        want = dict(source)
        if peer == "cpio":
            # It sets a directory's time before it fills the directory.
            for k, v in got.items():
                if k in want and stat.S_ISDIR(v["kind"]):
                    got[k] = {**v, "mtime": want[k]["mtime"] // 10**9 * 10**9}
        linked = [n for g in source_groups for n in g]
        if peer == "pax" and htype in ("asc", "crc"):
            # It expects the data with every name, not only the last.
            want = {k: v for k, v in want.items() if k not in linked}
            got = {k: v for k, v in got.items() if k not in linked}
        else:
            check(f"{label} hard-link identity", groups == source_groups, f"{groups} != {source_groups}")
        compare(label, want, got, ns=False)

# A stream through pipes on both sides: headers straddle the FIFO's records.
for htype in ("bin", "odc", "crc"):
    dest = fresh("pipe-out")
    p = subprocess.run(f"'{TROV}' -c H={htype} b=1 f=- C={tree} top sticky | (cd {dest} && '{TROV}' -x -p f=-)",
                       shell=True, capture_output=True, env={**os.environ, **ENV})
    check(f"pipe H={htype} status", p.returncode == 0, p.stderr.decode())
    compare_tree(f"pipe H={htype}", source, source_groups, dest, ns=False)

finish()
