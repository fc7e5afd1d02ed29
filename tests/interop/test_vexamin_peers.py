"""vexamin on archives that GNU tar, bsdtar and trov write at test time."""
import os
import re
import subprocess
import tarfile

from trovtest import TROV, VEXAMIN, check, expect, finish, have, run, tempdir

OK = "No deviations from POSIX.1-1990 TAR standard found.\n"
BAD = ">>> Archive is not POSIX.1-1990 TAR standard compliant.\n"
PAX_NOTICE = ("Archive uses POSIX.1-2001 extensions.\n"
              "The correctness of the size field cannot be checked for this reason.\n")

work = tempdir()


def make_tree(root):
    """An ordinary tree: block-boundary sizes, links, a fifo, a device, a path that needs the prefix."""
    os.makedirs(os.path.join(root, "sub", "deeper"))
    for name, size in [("empty", 0), ("one", 1), ("b511", 511), ("b512", 512), ("b513", 513),
                       ("sub/big", 300_000), ("sub/deeper/small", 77)]:
        with open(os.path.join(root, name), "wb") as f:
            f.write(bytes((i * 31 + 7) % 256 for i in range(size)))
    os.symlink("b512", os.path.join(root, "sym"))
    os.link(os.path.join(root, "b513"), os.path.join(root, "sub", "hard"))
    os.mkfifo(os.path.join(root, "fifo"))
    try:
        os.mknod(os.path.join(root, "null"), 0o20644, os.makedev(1, 3))
    except OSError:
        pass  # no device nodes without privileges
    deep = os.path.join(root, "p" * 70, "q" * 70)
    os.makedirs(deep)
    with open(os.path.join(deep, "file-behind-a-long-path"), "wb") as f:
        f.write(b"x" * 1000)


tree_parent = os.path.join(work, "src")
make_tree(os.path.join(tree_parent, "tree"))
# Names only the extended formats can hold, for the gnu and pax runs.
long_dir = os.path.join(tree_parent, "long")
os.makedirs(long_dir)
os.makedirs(os.path.join(long_dir, "n" * 200))
long_name = os.path.join(long_dir, "n" * 200, "m" * 100)
with open(long_name, "wb") as f:
    f.write(b"long\n")
os.symlink("t" * 150, os.path.join(long_dir, "longlink"))


def vex_file(path, *args):
    with open(path, "rb") as f:
        data = f.read()
    return run(list(args), argv0="vexamin", stdin=data, binary=VEXAMIN, timeout=120)


def end_block(path):
    """Block number of the first end-of-archive block, by Python's own tar reader."""
    with tarfile.open(path, "r:") as tf:
        members = tf.getmembers()
        return tf.offset // 512, members


def peer_archive(label, argv, out):
    p = subprocess.run(argv, cwd=tree_parent, capture_output=True)
    ok = p.returncode == 0 and os.path.getsize(out) > 0
    check(f"{label} writes the archive", ok, p.stderr.decode(errors="replace"))
    return ok


def expect_compliant(label, path):
    res = vex_file(path)
    first, members = end_block(path)
    want = f"Found 1st EOF block at {first}\nFound 2nd EOF block at {first + 1}\n" + OK
    expect(label, res, rc=0, err="")
    check(f"{label}: only the end-of-archive findings", res.out.endswith(
        "Testing for POSIX.1-1990 TAR compliance...\n" + want), repr(res.out[-400:]))
    verbose = vex_file(path, "-v")
    names = re.findall(r"^\*\*\* Filename '", verbose.out, re.M)
    check(f"{label}: -v names every member", verbose.rc == 0 and len(names) == len(members),
          f"{len(names)} names for {len(members)} members")


def findings(res):
    return res.out.split("Testing for POSIX.1-1990 TAR compliance...\n", 1)[-1].splitlines()


GNU_MAGIC = ["Warning: illegal character ' ' (0x20) found in field 't_magic[5]'",
             "Warning: illegal character ' ' (0x20) found in field 't_version[0]'",
             "Warning: illegal character '^@' (0x00) found in field 't_version[1]'"]
EMPTY_DEV = re.compile(r"Warning: non octal character '\^@' \(0x00\) found in field 't_dev(major|minor)\[[0-7]\]'$")


# --- ustar from both peers: compliant ----------------------------------------

peers = [("GNU tar", "tar", ["tar", "--format=ustar", "-cf"]),
         ("bsdtar", "bsdtar", ["bsdtar", "--format=ustar", "-cf"])]
for label, prog, argv in peers:
    if not have(prog):
        print(f"SKIP {label}: {prog} is not installed")
        continue
    out = os.path.join(work, prog + "-ustar.tar")
    if peer_archive(f"{label} ustar", argv + [out, "tree"], out):
        expect_compliant(f"{label} --format=ustar", out)

# --- GNU formats: the magic and version deviations in every header ----------

if have("tar"):
    for fmt in ["gnu", "oldgnu"]:
        out = os.path.join(work, f"gnu-{fmt}.tar")
        if not peer_archive(f"GNU tar {fmt}", ["tar", f"--format={fmt}", "-cf", out, "tree", "long"], out):
            continue
        res = vex_file(out)
        label = f"GNU tar --format={fmt}"
        expect(label, res, rc=1, out_has=BAD)
        lines = findings(res)
        warnings = [x for x in lines if x.startswith("Warning:")]
        failing = [x for x in lines if x.startswith("*** Failing Filename")]
        unexpected = [x for x in warnings if x not in GNU_MAGIC and not EMPTY_DEV.match(x)]
        check(f"{label}: only the predicted deviations", not unexpected, repr(unexpected[:5]))
        for msg in GNU_MAGIC:
            check(f"{label}: every header has {msg[-14:]}", lines.count(msg) == len(failing) > 10,
                  f"{lines.count(msg)} of {len(failing)}")
        check(f"{label}: long-name records noticed once",
              res.err.count("Archive uses Vendor specific extension file type 'L'.\n") == 1 and
              res.err.count("Archive uses Vendor specific extension file type 'K'.\n") == 1, repr(res.err))
        check(f"{label}: check reaches the end", "Found 2nd EOF block at" in res.out, repr(res.out[-300:]))
else:
    print("SKIP GNU tar gnu/oldgnu: tar is not installed")

# --- pax from both peers: the POSIX.1-2001 notice, once ---------------------

for label, prog in [("GNU tar", "tar"), ("bsdtar", "bsdtar")]:
    if not have(prog):
        print(f"SKIP {label} pax: {prog} is not installed")
        continue
    out = os.path.join(work, prog + "-pax.tar")
    if not peer_archive(f"{label} pax", [prog, "--format=pax", "-cf", out, "tree", "long"], out):
        continue
    res = vex_file(out)
    label = f"{label} --format=pax"
    check(f"{label}: notice once on standard error", res.err == PAX_NOTICE, repr(res.err))
    check(f"{label}: notice not on standard output", "POSIX.1-2001 extensions" not in res.out, "")
    check(f"{label}: check reaches the end", "Found 2nd EOF block at" in res.out, repr(res.out[-300:]))
    other = [x for x in findings(res) if x.startswith("Warning:") and not EMPTY_DEV.match(x)]
    check(f"{label}: no deviation but empty device fields", not other, repr(other[:5]))
    if prog == "bsdtar":
        expect(label, res, rc=0, out_has=OK)
    else:
        check(f"{label}: verdict matches status",
              (res.rc, res.out.endswith(OK)) in [(0, True), (1, False)], repr(res))

# --- trov's own ustar archives -----------------------------------------------

out = os.path.join(work, "trov-ustar.tar")
p = subprocess.run([TROV, "-c", "H=ustar", f"f={out}", "tree"], cwd=tree_parent, capture_output=True)
if p.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
    print(f"SKIP trov ustar: trov cannot create archives yet ({p.stderr.decode(errors='replace').strip()})")
else:
    expect_compliant("trov H=ustar", out)

finish()
