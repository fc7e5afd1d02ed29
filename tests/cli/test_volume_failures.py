"""Multi-volume sets given wrongly: a volume missing, out of order, twice,
truncated, or of another set; the volume script failing or absent; a disk
that fills while a volume is written. Each run stops non-zero with a clear
message, and whatever was extracted before is the source's own data."""
import os
import shutil
import subprocess
from trovtest import run, expect, check, finish, tempdir

tmp = tempdir()
src = os.path.join(tmp, "src")
os.makedirs(src)
# big starts on the first volume and ends on the third.
files = {"big": os.urandom(700000), "small": b"small\n", "z": b"last\n"}
for name, data in files.items():
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
FORMATS = ("xtrov", "xustar", "exustar")
FIFOS = ([], ["-no-fifo"])


def make_set(where, fmt, tree=src, when=1700000000):
    os.makedirs(where)
    shutil.copytree(tree, os.path.join(where, "src"))
    # The dump date names the set; two sets made in one second would share it.
    stamp = os.path.join(where, "stamp")
    open(stamp, "w").close()
    os.utime(stamp, (when, when))
    r = run(["-c", f"H={fmt}", "-multivol", "tsize=300k", "f=v1", "f=v2", "f=v3", "new-volume-script=true",
             f"dumpdate={stamp}", "src/big", "src/small", "src/z"], argv0="trov", cwd=where)
    check(f"{where}: set made", r.rc == 0 and os.path.getsize(os.path.join(where, "v3")) > 0, repr(r))


def nothing_wrong(out):
    """Every extracted file is a prefix of its source."""
    bad = []
    for name, data in files.items():
        path = os.path.join(out, "src", name)
        if os.path.exists(path):
            got = open(path, "rb").read()
            if data[:len(got)] != got:
                bad.append(name)
    return bad


# Same names and sizes, other bytes: only the set's identity tells them apart.
other_src = os.path.join(tmp, "other-src")
os.makedirs(other_src)
for name, data in files.items():
    with open(os.path.join(other_src, name), "wb") as f:
        f.write(os.urandom(len(data)))
    # Only the bytes differ: the times are the source's, whenever written.
    st = os.stat(os.path.join(src, name))
    os.utime(os.path.join(other_src, name), ns=(st.st_atime_ns, st.st_mtime_ns))

for fmt in FORMATS:
    base = os.path.join(tmp, fmt)
    make_set(base, fmt)
    make_set(os.path.join(base, "other"), fmt, other_src, 1700000100)
    # v1 short by a record and a half; the same cut at the end of the set.
    v1 = open(os.path.join(base, "v1"), "rb").read()
    with open(os.path.join(base, "v1cut"), "wb") as f:
        f.write(v1[:200 * 1024])
    v3 = open(os.path.join(base, "v3"), "rb").read()
    with open(os.path.join(base, "v3cut"), "wb") as f:
        f.write(v3[:40 * 1024])
    cases = {
        "missing": ["v1", "v3"],
        "out of order": ["v1", "v3", "v2"],
        "first twice": ["v1", "v1", "v2", "v3"],
        "second twice": ["v1", "v2", "v2", "v3"],
        "truncated": ["v1cut", "v2", "v3"],
        "last truncated": ["v1", "v2", "v3cut"],
        "other set": ["v1", "other/v2", "v3"],
    }
    for case, vols in cases.items():
        for fifo in FIFOS:
            label = f"{fmt} {case} {' '.join(fifo) or 'fifo'}"
            names = [f"f={v}" for v in vols]
            out = os.path.join(base, f"out-{case.replace(' ', '-')}{len(fifo)}")
            os.makedirs(out)
            r = run(["-x", "-multivol", *names, "new-volume-script=true", f"C={out}", *fifo], argv0="trov", cwd=base)
            check(f"{label}: fails", r.rc != 0, repr(r))
            check(f"{label}: nothing wrong extracted", not nothing_wrong(out), f"{nothing_wrong(out)} {r!r}")
            big = os.path.join(out, "src", "big")
            check(f"{label}: big not whole", not os.path.exists(big) or os.path.getsize(big) < 700000, repr(r))
            t = run(["-t", "-multivol", *names, "new-volume-script=true", *fifo], argv0="trov", cwd=base)
            check(f"{label}: listing fails", t.rc != 0, repr(t))
            if case in ("missing", "out of order", "first twice", "second twice", "truncated", "other set"):
                # Said at the volume change, not later as a damaged header.
                refused = "did not match archive\n" in t.err or "trov: Volume offset " in t.err
                check(f"{label}: refused at the change", refused and "Checksum error" not in t.err, repr(t))

# A single member that starts on the last volume.
base = os.path.join(tmp, "xtrov")
for fifo in FIFOS:
    label = f"member on v3 {' '.join(fifo) or 'fifo'}"
    common = ["-multivol", "f=v1", "f=v2", "f=v3", "new-volume-script=true", *fifo]
    r = run(["-t", *common, "src/z"], argv0="trov", cwd=base)
    expect(f"{label}: listed", r, rc=0, out="src/z\n")
    out = os.path.join(base, f"one{len(fifo)}")
    os.makedirs(out)
    r = run(["-x", *common, f"C={out}", "src/z"], argv0="trov", cwd=base)
    check(f"{label}: extracted alone", r.rc == 0 and os.listdir(os.path.join(out, "src")) == ["z"] and
          open(os.path.join(out, "src", "z"), "rb").read() == files["z"], repr(r))
    # The change times of the two trees depend on when they were copied.
    nochange = "diffopts=!atime,lmtime,ctime"
    r = run(["-diff", *common, nochange, f"C={os.path.join(tmp, 'xtrov')}", "src/z", "src/big"], argv0="trov",
            cwd=base)
    expect(f"{label}: diff equal", r, rc=0, out="")
    r = run(["-diff", *common, nochange, f"C={os.path.join(tmp, 'xtrov', 'other')}", "src/z", "src/big"],
            argv0="trov", cwd=base)
    expect(f"{label}: diff tells other data", r, out="src/big: different data\nsrc/z: different data\n")

# Reading: the script fails, or there is none and no answer comes.
for how, args, code, said in (("script fails", ["new-volume-script=false"], 1, "New volume script 'false' failed.\n"),
                              ("no script", [], 1, "Mount volume #2 on 'v2' and hit <RETURN>")):
    r = run(["-t", "-multivol", "f=v1", "f=v2", "f=v3", *args], argv0="trov", cwd=base)
    expect(f"reading, {how}", r, rc=code, err_has=said)

# Writing onto a disk that fills: the volume is written up to the end, and
# the next one holds the rest.
mnt = os.path.join(tmp, "mnt")
os.makedirs(mnt)
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", mnt], capture_output=True).returncode == 0:
    try:
        r = run(["-c", "H=xtrov", "-multivol", f"f={mnt}/v1", f"f={tmp}/full-v2", f"f={tmp}/full-v3",
                 "new-volume-script=true", "src"], argv0="trov", cwd=os.path.join(tmp, "xtrov"))
        check("full disk: created", r.rc == 0 and os.path.getsize(f"{mnt}/v1") > 0, repr(r))
        out = os.path.join(tmp, "full-out")
        os.makedirs(out)
        r = run(["-x", "-multivol", f"f={mnt}/v1", f"f={tmp}/full-v2", f"f={tmp}/full-v3", "new-volume-script=true",
                 f"C={out}"], argv0="trov")
        check("full disk: read back", r.rc == 0 and not nothing_wrong(out) and
              open(os.path.join(out, "src", "big"), "rb").read() == files["big"], repr(r))
    finally:
        subprocess.run(["umount", mnt])
else:
    print("SKIP full disk: cannot mount a small tmpfs here")

finish()
