"""The cpio and pax command lines against GNU cpio, bsdtar and pax: what
everyday tcpio and tpax lines write is extracted by the peers, what the
peers write is extracted by tcpio and tpax, and pass and copy mode copy a
tree; each result is compared with the source tree (types, content, modes,
modification seconds, link targets, hard-link identity, devices and, as
root, owners)."""
import os
import shutil
import stat
import subprocess
import sys
from trovtest import TROV, check, finish, tempdir, have
from treesnap import compare, make_tree, snapshot

if not (have("cpio") and have("bsdtar") and have("pax")):
    print("GNU cpio, bsdtar or pax missing; install cpio, libarchive-tools and pax")
    sys.exit(1)

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("tcpio", "tpax"):
    os.symlink(TROV, os.path.join(links, name))
TCPIO, TPAX = os.path.join(links, "tcpio"), os.path.join(links, "tpax")
ENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}
tree = make_tree(tmp)
source, source_groups = snapshot(tree)
MEMBERS = "top sticky"


def sh(cmd, cwd=tree):
    return subprocess.run(cmd, shell=True, capture_output=True, cwd=cwd, env=ENV)


def fresh(name):
    d = os.path.join(tmp, name)
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    return d


def same_tree(label, dest, dir_times=True, links_kept=True, ns=False):
    got, groups = snapshot(dest)
    if not dir_times:
        # The extractor sets a directory's time before it fills it.
        for k, v in got.items():
            if k in source and stat.S_ISDIR(v["kind"]):
                got[k] = {**v, "mtime": source[k]["mtime"] // 10**9 * 10**9}
    compare(label, source, got, ns=ns)
    if links_kept:
        check(f"{label} hard-link identity", groups == source_groups, f"{groups} != {source_groups}")


def ran(label, p):
    err = p.stderr.decode()
    # Statistics lines are ours; pax stores the file type in the mode field.
    noise = [line for line in err.splitlines()
             if line and " blocks" not in line and "(too many bits in mode field)" not in line]
    check(f"{label} status", p.returncode == 0 and not noise, err[-800:])


# tcpio and tpax write, the peers read: (label, line run in the tree with
# {out} for the archive, peer extraction lines).
CPIO_READERS = {"cpio": ("cpio -idmu --quiet < {a}", False), "bsdtar": ("bsdtar -xpf {a}", True),
                "pax": ("pax -r -pe -f {a}", True)}
# GNU cpio takes the seven checksum digits and blank of a ustar header for
# a malformed number, so it reads none of the tar archives.
TAR_READERS = {"bsdtar": ("bsdtar -xpf {a}", True), "pax": ("pax -r -pe -f {a}", True)}
for label, line, readers in [
        ("find | tcpio -o", f"find {MEMBERS} | {TCPIO} -o > {{out}}", CPIO_READERS),
        ("find | tcpio -o -H crc", f"find {MEMBERS} | {TCPIO} -o -H crc > {{out}}", CPIO_READERS),
        ("find | tcpio -oc", f"find {MEMBERS} | {TCPIO} -ocB -O {{out}}", CPIO_READERS),
        ("tpax -w -f", f"{TPAX} -w -f {{out}} {MEMBERS}", TAR_READERS),
        ("tpax -w -x ustar >", f"{TPAX} -w -x ustar {MEMBERS} > {{out}}", TAR_READERS),
        ("names | tpax -w", f"printf 'top\\nsticky\\n' | {TPAX} -w -f {{out}}", TAR_READERS)]:
    archive = os.path.join(tmp, "trov.archive")
    ran(label, sh(line.format(out=archive)))
    for peer, (extract, dir_times) in readers.items():
        dest = fresh("peer-out")
        p = sh(extract.format(a=archive), cwd=dest)
        check(f"{label} read by {peer} status", p.returncode == 0, p.stderr.decode()[-800:])
        links_kept = not (peer == "pax" and "crc" in label or peer == "pax" and "-oc" in label)
        if not links_kept:
            # It expects the data with every name of a link group, not only the last.
            linked = {n for g in source_groups for n in g}
            got, _ = snapshot(dest)
            compare(f"{label} read by {peer}", {k: v for k, v in source.items() if k not in linked},
                    {k: v for k, v in got.items() if k not in linked}, ns=False)
            continue
        same_tree(f"{label} read by {peer}", dest, dir_times)

# The peers write, tcpio and tpax read.
for label, line, reader in [
        ("cpio -o -H newc", f"find {MEMBERS} | cpio -o -H newc --quiet > {{out}}", f"{TCPIO} -idm < {{a}}"),
        ("cpio -o -H odc", f"find {MEMBERS} | cpio -o -H odc --quiet > {{out}}", f"{TCPIO} -idm -I {{a}}"),
        ("cpio -o -H crc", f"find {MEMBERS} | cpio -o -H crc --quiet > {{out}}", f"{TCPIO} -idm < {{a}}"),
        ("bsdtar -c", f"bsdtar -cf {{out}} {MEMBERS}", f"{TPAX} -r -pe -f {{a}}"),
        ("pax -w", f"pax -w -x ustar -f {{out}} {MEMBERS}", f"{TPAX} -r -pe < {{a}}"),
        ("pax -w -x sv4crc", f"pax -w -x sv4crc -f {{out}} {MEMBERS}", f"{TCPIO} -im < {{a}}")]:
    archive = os.path.join(tmp, "peer.archive")
    p = sh(line.format(out=archive))
    check(f"{label} written", p.returncode == 0, p.stderr.decode())
    dest = fresh("trov-out")
    ran(f"{label} read by {reader.split()[0]}", sh(reader.format(a=archive), cwd=dest))
    same_tree(f"{label} read by trov", dest)
    if "cpio" in label and "pax" not in label:
        names = sh(f"{TCPIO} -it < {archive}").stdout.decode().split("\n")
        peer = sh(f"cpio -it --quiet < {archive}").stdout.decode().split("\n")
        check(f"{label} listing", sorted(n.split(" -> ")[0] for n in names) == sorted(peer), f"{names[:5]} {peer[:5]}")

# Pass and copy mode.
dest = fresh("pass")
ran("find | tcpio -pdm", sh(f"find {MEMBERS} | {TCPIO} -pdm {dest}"))
same_tree("find | tcpio -pdm", dest, ns=True)
dest = fresh("copy")
ran("tpax -rw", sh(f"{TPAX} -rw -pe {MEMBERS} {dest}"))
same_tree("tpax -rw", dest, ns=True)

finish()
